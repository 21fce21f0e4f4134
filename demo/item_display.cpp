/*
 * Turns a received item into its log line. ItemLine picks the kind by the interface the object
 * supports, reads the properties by name through the typed helpers, and leaves the wording to the
 * log line functions.
 */
#include "demo/item_display.h"

#include "Tavrel_TLB.h"
#include "demo/date_text.h"
#include "demo/log_lines.h"
#include "demo/wide_text.h"
#include "hosting/com/com_handles.h"
#include "hosting/com/ole_error.h"

namespace tavrel::demo {

namespace {

// A VARIANT owned for its scope.
struct TVariant {
  VARIANT Value;
  TVariant() { VariantInit(&Value); }
  ~TVariant() { VariantClear(&Value); }
  // A bitwise copy would have both destructors clear the same string or object.
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
};

// Resolves the name to an ID, then reads that property. Pass a fresh value: Invoke writes the
// result over it without clearing it.
void Property(IDispatch* object, const wchar_t* name, VARTYPE type, TVariant& value) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  OleCheck(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  OleCheck(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value.Value, nullptr, nullptr));
  // Converts in place, so the caller can read the union member that belongs to type.
  OleCheck(VariantChangeType(&value.Value, &value.Value, 0, type));
}

std::string TextProperty(IDispatch* object, const wchar_t* name) {
  TVariant v;
  Property(object, name, VT_BSTR, v);
  // SysStringLen gives 0 for a null BSTR, which stands for empty text, and keeps embedded null
  // characters.
  return Utf8(std::wstring_view(v.Value.bstrVal, SysStringLen(v.Value.bstrVal)));
}

std::string DateProperty(IDispatch* object, const wchar_t* name) {
  TVariant v;
  Property(object, name, VT_DATE, v);
  return DateTimeText(v.Value.date);
}

int IntProperty(IDispatch* object, const wchar_t* name) {
  TVariant v;
  Property(object, name, VT_I4, v);
  return v.Value.lVal;
}

} // namespace

std::optional<std::string> ItemLine(const VARIANT& item) noexcept {
  try {
    TVariant copy;
    // The copy holds its own reference; the caller's item is neither changed nor released.
    OleCheck(VariantCopy(&copy.Value, const_cast<VARIANT*>(&item)));
    if (copy.Value.vt != VT_DISPATCH || !copy.Value.pdispVal) return std::nullopt;
    TComPtr<IDispatch> object(copy.Value.pdispVal);
    // The delivery interface is asked for first, so an object supporting both would show as a
    // delivery.
    if (object.Query<IEMIRetrieveDeliveryItem>())
      return DeliveryLine(DateProperty(object.Get(), L"SCTS"), TextProperty(object.Get(), L"SourceNumber"),
                          TextProperty(object.Get(), L"Msg"));
    if (object.Query<IEMIRetrieveDeliveryNotificationItem>())
      return NotificationLine(DateProperty(object.Get(), L"SCTS"), TextProperty(object.Get(), L"TargetNumber"),
                              IntProperty(object.Get(), L"Status"), DateProperty(object.Get(), L"DSCTS"));
  } catch (...) {
    // A received item that cannot be read shows nothing.
  }
  return std::nullopt;
}

} // namespace tavrel::demo
