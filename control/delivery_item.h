// TEMIRetrieveDeliveryItem: a delivered short message (EMI operation 52) as an automation object,
// coclass EMIRetrieveDeliveryItem. Immutable; lives as long as a host holds it. TargetNumber, SCTS and
// PID, creation and the empty item come from TItemObject.
#pragma once

#include <memory>
#include <string_view>

#include "control/Tavrel_TLB.h"
#include "control/item_object.h"
#include "emi/delivery_items.h"

namespace tavrel {

class TEMIRetrieveDeliveryItem final
    : public TItemObject<TEMIRetrieveDeliveryItem, IEMIRetrieveDeliveryItem, TRetrieveDeliverySMItem> {
public:
  static constexpr const wchar_t* ProgId = L"Tavrel.EMIRetrieveDeliveryItem";
  static std::unique_ptr<TRetrieveDeliverySMItem> Decode(std::string_view aData) { return DecodeDeliverySM(aData); }

  HRESULT STDMETHODCALLTYPE get_SourceNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Msg(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Bin(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_MCLs(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_RPI(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_VP(DATE* Value) override;

private:
  friend TItemObject;
  using TItemObject::TItemObject;
};

} // namespace tavrel
