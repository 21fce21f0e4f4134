#include "control/delivery_notification_item.h"

#include "control/type_library.h"

namespace tavrel {

namespace {
ITypeInfo* ItemTypeInfo() {
  static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(IID_IEMIRetrieveDeliveryNotificationItem);
  return info.Get();
}
} // namespace

TEMIRetrieveDeliveryNotificationItem::TEMIRetrieveDeliveryNotificationItem(std::unique_ptr<TRetrieveDeliveryNotificationItem> decoded)
    : TItemObject(ItemTypeInfo(), ProgId, std::move(decoded)) {}

TComPtr<IEMIRetrieveDeliveryNotificationItem> TEMIRetrieveDeliveryNotificationItem::Create(std::string_view aData) {
  return TComPtr<IEMIRetrieveDeliveryNotificationItem>::Attach(new TEMIRetrieveDeliveryNotificationItem(DecodeDeliveryNotification(aData)));
}

HRESULT TEMIRetrieveDeliveryNotificationItem::CreateInstance(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return ComBoundary(IID_IEMIRetrieveDeliveryNotificationItem, ProgId, [&] {
    auto item = TComPtr<IEMIRetrieveDeliveryNotificationItem>::Attach(new TEMIRetrieveDeliveryNotificationItem(nullptr));
    return item->QueryInterface(riid, ppv);
  });
}

HRESULT TEMIRetrieveDeliveryNotificationItem::get_TargetNumber(BSTR* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return Text(i.TargetNumber); });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_SourceNumber(BSTR* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return Text(i.SourceNumber); });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_Msg(BSTR* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return Text(i.Msg); });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_SCTS(DATE* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return i.SCTS; });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_PID(unsigned char* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return i.PID; });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_Status(unsigned char* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return i.Status; });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_ReasonCode(unsigned char* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return i.ReasonCode; });
}
HRESULT TEMIRetrieveDeliveryNotificationItem::get_DSCTS(DATE* Value) {
  return Get(Value, [](const TRetrieveDeliveryNotificationItem& i) { return i.DSCTS; });
}

} // namespace tavrel
