// TEMIRetrieveDeliveryItem: a delivered short message (EMI operation 52) as an automation object,
// coclass EMIRetrieveDeliveryItem. Immutable; lives as long as a host holds it.
#pragma once

#include <string_view>

#include "control/Tavrel_TLB.h"
#include "control/item_object.h"
#include "emi/delivery_items.h"

namespace tavrel {

class TEMIRetrieveDeliveryItem final : public TItemObject<IEMIRetrieveDeliveryItem, TRetrieveDeliverySMItem> {
public:
  static constexpr const wchar_t* ProgId = L"Tavrel.EMIRetrieveDeliveryItem";

  // Decodes the data string of an operation 52; raises what the decoder raises, and then nothing of
  // the object remains.
  static TComPtr<IEMIRetrieveDeliveryItem> Create(std::string_view aData);
  // The class factory's way: an item without a decoded message.
  static HRESULT CreateInstance(REFIID riid, void** ppv);

  HRESULT STDMETHODCALLTYPE get_TargetNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SourceNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Msg(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SCTS(DATE* Value) override;
  HRESULT STDMETHODCALLTYPE get_Bin(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_PID(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_MCLs(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_RPI(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_VP(DATE* Value) override;

private:
  explicit TEMIRetrieveDeliveryItem(std::unique_ptr<TRetrieveDeliverySMItem> decoded);
};

} // namespace tavrel
