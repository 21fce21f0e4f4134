// What the two item objects share: an owned decoded item that never changes after creation (so no
// lock), counted as a live object of the server, and getters that fail with E_UNEXPECTED and error
// information instead of reading anything when the object has no decoded item (made by its class
// factory rather than for an event).
#pragma once

#include <memory>

#include "control/module.h"
#include "hosting/ansi_text.h"
#include "hosting/auto_object.h"
#include "hosting/ole_error.h"

namespace tavrel {

constexpr const char* SItemEmpty = "The item holds no received message";

template <class Interface, class Decoded>
class TItemObject : public TAutoObject<Interface> {
protected:
  TItemObject(ITypeInfo* typeInfo, const wchar_t* progId, std::unique_ptr<Decoded> decoded)
      : TAutoObject<Interface>(typeInfo, __uuidof(Interface)), FProgId(progId), DecodedItem(std::move(decoded)) {}

  // *out is cleared first and written only on success.
  template <class T, class Read>
  HRESULT Get(T* out, Read read) noexcept {
    if (!out) return E_POINTER;
    *out = T{};
    return this->Guard(FProgId, [&] {
      if (!DecodedItem) throw EOleSysError(SItemEmpty, E_UNEXPECTED);
      *out = read(*DecodedItem);
      return S_OK;
    });
  }

  static BSTR Text(const std::string& s) { return AnsiToBStr(s).Detach(); }
  static VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

private:
  TServerObjectRef FServerRef;
  const wchar_t* FProgId;
  const std::unique_ptr<Decoded> DecodedItem;  // null when made by the class factory
};

} // namespace tavrel
