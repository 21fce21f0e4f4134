// TItemObject: the one base of the two received-item objects (a delivered message, a delivery
// notification). What they share: an owned decoded item that never changes after creation (so no
// lock), counted as a live object of the server; the two ways of making one (for an event, from the
// data string of its operation; by the class factory, without a decoded item); the interface's type
// description, loaded once; the members both interfaces have and read alike (TargetNumber, SCTS,
// PID); and getters that fail with E_UNEXPECTED and error information instead of reading anything when
// the object has no decoded item.
//
// A derived class names its ProgId and how its operation's data string is decoded:
//   static constexpr const wchar_t* ProgId;
//   static std::unique_ptr<Decoded> Decode(std::string_view data);
// and makes the base a friend (its constructor stays private).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "control/module.h"
#include "control/type_library.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/auto_object.h"
#include "hosting/com/com_error.h"
#include "hosting/com/ole_error.h"

namespace tavrel {

constexpr const char* SItemEmpty = "The item holds no received message";

template <class Derived, class Interface, class Decoded>
class TItemObject : public TAutoObject<Interface> {
public:
  // Decodes the data string of the item's operation; raises what the decoder raises, and then
  // nothing of the object remains.
  static TComPtr<Interface> Create(std::string_view aData) {
    return TComPtr<Interface>::Attach(new Derived(Derived::Decode(aData)));
  }
  // The class factory's way: an item without a decoded message.
  static HRESULT CreateInstance(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return ComBoundary(__uuidof(Interface), Derived::ProgId, [&] {
      auto item = TComPtr<Interface>::Attach(new Derived(nullptr));
      return item->QueryInterface(riid, ppv);
    });
  }

  HRESULT STDMETHODCALLTYPE get_TargetNumber(BSTR* Value) override {
    return Get(Value, [](const Decoded& i) { return Text(i.TargetNumber); });
  }
  HRESULT STDMETHODCALLTYPE get_SCTS(DATE* Value) override {
    return Get(Value, [](const Decoded& i) { return i.SCTS; });
  }
  HRESULT STDMETHODCALLTYPE get_PID(unsigned char* Value) override {
    return Get(Value, [](const Decoded& i) { return i.PID; });
  }

protected:
  explicit TItemObject(std::unique_ptr<Decoded> decoded)
      : TAutoObject<Interface>(ItemTypeInfo(), __uuidof(Interface)), DecodedItem(std::move(decoded)) {}

  // *out is cleared first and written only on success.
  template <class T, class Read>
  HRESULT Get(T* out, Read read) noexcept {
    if (!out) return E_POINTER;
    *out = T{};
    return this->Guard(Derived::ProgId, [&] {
      if (!DecodedItem) throw EOleSysError(SItemEmpty, E_UNEXPECTED);
      *out = read(*DecodedItem);
      return S_OK;
    });
  }

  static BSTR Text(const std::string& s) { return AnsiToBStr(s).Detach(); }
  static VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

private:
  // The vtable half of the interface's description, loaded on first use and kept.
  static ITypeInfo* ItemTypeInfo() {
    static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(__uuidof(Interface));
    return info.Get();
  }

  TServerObjectRef FServerRef;
  const std::unique_ptr<Decoded> DecodedItem;  // null when made by the class factory
};

} // namespace tavrel
