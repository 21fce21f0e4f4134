// TEMIRetrieveDeliveryNotificationItem: a delivery notification (EMI operation 53) as an automation
// object, coclass EMIRetrieveDeliveryNotificationItem. Immutable; lives as long as a host holds it.
#pragma once

#include <string_view>

#include "control/Tavrel_TLB.h"
#include "control/item_object.h"
#include "emi/delivery_items.h"

namespace tavrel {

class TEMIRetrieveDeliveryNotificationItem final : public TItemObject<IEMIRetrieveDeliveryNotificationItem, TRetrieveDeliveryNotificationItem> {
public:
  static constexpr const wchar_t* ProgId = L"Tavrel.EMIRetrieveDeliveryNotificationItem";

  // Decodes the data string of an operation 53; raises what the decoder raises, and then nothing of
  // the object remains.
  static TComPtr<IEMIRetrieveDeliveryNotificationItem> Create(std::string_view aData);
  // The class factory's way: an item without a decoded message.
  static HRESULT CreateInstance(REFIID riid, void** ppv);

  HRESULT STDMETHODCALLTYPE get_TargetNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SourceNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Msg(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SCTS(DATE* Value) override;
  HRESULT STDMETHODCALLTYPE get_PID(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_Status(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_ReasonCode(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_DSCTS(DATE* Value) override;

private:
  explicit TEMIRetrieveDeliveryNotificationItem(std::unique_ptr<TRetrieveDeliveryNotificationItem> decoded);
};

} // namespace tavrel
