/*
 * Serves the fields of one decoded notification to automation callers, each getter handing Get a
 * lambda that picks and converts its field.
 */
#include "control/delivery_notification_item.h"

namespace tavrel {

using TItem = TRetrieveDeliveryNotificationItem;

HRESULT TEMIRetrieveDeliveryNotificationItem::get_SourceNumber(BSTR* Value) {
  // Goes through Text, whereas the delivery item's sender, which may be a name, is converted from
  // UTF-8.
  return Get(Value, [](const TItem& i) { return Text(i.SourceNumber); });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_Msg(BSTR* Value) {
  return Get(Value, [](const TItem& i) { return Text(i.Msg); });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_Status(unsigned char* Value) {
  return Get(Value, [](const TItem& i) { return i.Status; });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_ReasonCode(unsigned char* Value) {
  return Get(Value, [](const TItem& i) { return i.ReasonCode; });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_DSCTS(DATE* Value) {
  return Get(Value, [](const TItem& i) { return i.DSCTS; });
}

} // namespace tavrel
