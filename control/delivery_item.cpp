#include "control/delivery_item.h"

#include "control/type_library.h"
#include "control/unicode_text.h"

namespace tavrel {

namespace {
ITypeInfo* ItemTypeInfo() {
  static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(IID_IEMIRetrieveDeliveryItem);
  return info.Get();
}
} // namespace

TEMIRetrieveDeliveryItem::TEMIRetrieveDeliveryItem(std::unique_ptr<TRetrieveDeliverySMItem> decoded)
    : TItemObject(ItemTypeInfo(), ProgId, std::move(decoded)) {}

TComPtr<IEMIRetrieveDeliveryItem> TEMIRetrieveDeliveryItem::Create(std::string_view aData) {
  return TComPtr<IEMIRetrieveDeliveryItem>::Attach(new TEMIRetrieveDeliveryItem(DecodeDeliverySM(aData)));
}

HRESULT TEMIRetrieveDeliveryItem::CreateInstance(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return ComBoundary(IID_IEMIRetrieveDeliveryItem, ProgId, [&] {
    auto item = TComPtr<IEMIRetrieveDeliveryItem>::Attach(new TEMIRetrieveDeliveryItem(nullptr));
    return item->QueryInterface(riid, ppv);
  });
}

HRESULT TEMIRetrieveDeliveryItem::get_TargetNumber(BSTR* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return Text(i.TargetNumber); });
}
HRESULT TEMIRetrieveDeliveryItem::get_SourceNumber(BSTR* Value) {
  // UTF-8: digits, or the name of an alphanumeric sender.
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return Utf8ToBStr(i.SourceNumber).Detach(); });
}
HRESULT TEMIRetrieveDeliveryItem::get_Msg(BSTR* Value) {
  // The text decoded by its MT and data coding scheme (the GSM alphabet, UCS2); binary data as before.
  return Get(Value, [](const TRetrieveDeliverySMItem& i) {
    return i.Encoding == TTextEncoding::Binary ? Text(i.Msg) : Utf8ToBStr(i.Text).Detach();
  });
}
HRESULT TEMIRetrieveDeliveryItem::get_SCTS(DATE* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return i.SCTS; });
}
HRESULT TEMIRetrieveDeliveryItem::get_Bin(VARIANT_BOOL* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return Bool(i.Bin); });
}
HRESULT TEMIRetrieveDeliveryItem::get_PID(unsigned char* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return i.PID; });
}
HRESULT TEMIRetrieveDeliveryItem::get_MCLs(unsigned char* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return i.MCLs; });
}
HRESULT TEMIRetrieveDeliveryItem::get_RPI(unsigned char* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return i.RPI; });
}
HRESULT TEMIRetrieveDeliveryItem::get_VP(DATE* Value) {
  return Get(Value, [](const TRetrieveDeliverySMItem& i) { return i.VP; });
}

} // namespace tavrel
