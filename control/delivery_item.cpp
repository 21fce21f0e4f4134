#include "control/delivery_item.h"

#include "control/unicode_text.h"

namespace tavrel {

using TItem = TRetrieveDeliverySMItem;

HRESULT TEMIRetrieveDeliveryItem::get_SourceNumber(BSTR* Value) {
  // UTF-8: digits, or the name of an alphanumeric sender.
  return Get(Value, [](const TItem& i) { return Utf8ToBStr(i.SourceNumber).Detach(); });
}
HRESULT TEMIRetrieveDeliveryItem::get_Msg(BSTR* Value) {
  // The text decoded by its MT and data coding scheme (the GSM alphabet, UCS2); binary data as before.
  return Get(Value, [](const TItem& i) {
    return i.Encoding == TTextEncoding::Binary ? Text(i.Msg) : Utf8ToBStr(i.Text).Detach();
  });
}
HRESULT TEMIRetrieveDeliveryItem::get_Bin(VARIANT_BOOL* Value) {
  return Get(Value, [](const TItem& i) { return Bool(i.Bin); });
}
HRESULT TEMIRetrieveDeliveryItem::get_MCLs(unsigned char* Value) {
  return Get(Value, [](const TItem& i) { return i.MCLs; });
}
HRESULT TEMIRetrieveDeliveryItem::get_RPI(unsigned char* Value) {
  return Get(Value, [](const TItem& i) { return i.RPI; });
}
HRESULT TEMIRetrieveDeliveryItem::get_VP(DATE* Value) {
  return Get(Value, [](const TItem& i) { return i.VP; });
}

} // namespace tavrel
