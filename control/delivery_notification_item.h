// TEMIRetrieveDeliveryNotificationItem: a delivery notification (EMI operation 53) as an automation
// object, coclass EMIRetrieveDeliveryNotificationItem. Immutable; lives as long as a host holds it.
// TargetNumber, SCTS and PID, creation and the empty item come from TItemObject.
#pragma once

#include <memory>
#include <string_view>

#include "control/Tavrel_TLB.h"
#include "control/item_object.h"
#include "emi/delivery_items.h"

namespace tavrel {

class TEMIRetrieveDeliveryNotificationItem final
    : public TItemObject<TEMIRetrieveDeliveryNotificationItem, IEMIRetrieveDeliveryNotificationItem,
                         TRetrieveDeliveryNotificationItem> {
public:
  static constexpr const wchar_t* ProgId = L"Tavrel.EMIRetrieveDeliveryNotificationItem";
  static std::unique_ptr<TRetrieveDeliveryNotificationItem> Decode(std::string_view aData) {
    return DecodeDeliveryNotification(aData);
  }

  HRESULT STDMETHODCALLTYPE get_SourceNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Msg(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Status(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_ReasonCode(unsigned char* Value) override;
  HRESULT STDMETHODCALLTYPE get_DSCTS(DATE* Value) override;

private:
  friend TItemObject;
  using TItemObject::TItemObject;
};

} // namespace tavrel
