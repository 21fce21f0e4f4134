/*
 * Builds the item object for a received operation and calls one event on a sink, containing
 * whatever the call throws or returns.
 */
#include "control/emi_client_x_events.h"

#include <algorithm>
#include <vector>

#include "control/delivery_item.h"
#include "control/delivery_notification_item.h"
#include "emi/operations.h"

namespace tavrel {

void FireSinkEvent(IDispatch* sink, DISPID id, VARIANTARG* args, UINT count) noexcept {
  if (!sink) return;
  try {
    // IDispatch::Invoke takes the arguments last first.
    std::vector<VARIANTARG> reversed(args, args + count);
    // Three arguments {a, b, c} go out as {c, b, a}. The copy is shallow: strings and interfaces
    // still belong to the caller, and by-reference arguments still write to the caller's
    // variables.
    std::reverse(reversed.begin(), reversed.end());
    DISPPARAMS params = {reversed.data(), nullptr, count, 0};
    EXCEPINFO excep = {};
    UINT argErr = 0;
    const HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                    &excep, &argErr);
    if (hr == DISP_E_EXCEPTION) {
      // The caller of Invoke owns these strings; SysFreeString ignores those left null.
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    }
  } catch (...) {
    // The host's failure stays with the host.
  }
}

void MakeItem(std::uint8_t aOT, const std::string& aData, VARIANT& item) {
  VariantInit(&item);
  switch (aOT) {
    case kOpDeliver:
      // Detach hands the reference to item, whose VariantClear releases it. The type is set
      // afterwards, so a throw from Create leaves VT_EMPTY.
      item.pdispVal = TEMIRetrieveDeliveryItem::Create(aData).Detach();
      item.vt = VT_DISPATCH;
      break;
    case kOpNotify:
      item.pdispVal = TEMIRetrieveDeliveryNotificationItem::Create(aData).Detach();
      item.vt = VT_DISPATCH;
      break;
    default:
      item.vt = VT_NULL;
      break;
  }
}

} // namespace tavrel
