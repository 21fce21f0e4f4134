// Helpers shared by the COM tests: the built library's path, HRESULTs in hex, type names as text.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"

namespace tavrel::test {

// The library under test, as a Windows path (Wine maps drive Z: to the Unix root).
inline std::wstring OcxPath() {
  std::string unix = TAVREL_OCX_PATH;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

inline std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

inline std::string Narrow(std::wstring_view text) {
  std::string s;
  for (wchar_t c : text) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

inline std::string Narrow(BSTR text) { return Narrow(BStrView(text)); }

inline std::string GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return Narrow(std::wstring_view(text));
}

// A parameter or result type as IDL would write it: "BSTR", "BYTE", "IStrings**", "TEMIProcessedFlag*".
inline std::string TypeText(ITypeInfo* owner, const TYPEDESC& desc) {
  switch (desc.vt) {
    case VT_PTR: return TypeText(owner, *desc.lptdesc) + "*";
    case VT_USERDEFINED: {
      TComPtr<ITypeInfo> ref;
      if (FAILED(owner->GetRefTypeInfo(desc.hreftype, ref.Put()))) return "<unresolved>";
      TBStr name;
      ref->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr);
      return Narrow(name.Get());
    }
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_UI1: return "BYTE";
    case VT_DATE: return "DATE";
    case VT_I4: return "long";
    case VT_INT: return "int";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown";
    case VT_DISPATCH: return "IDispatch";
    default: return "vt" + std::to_string(desc.vt);
  }
}

} // namespace tavrel::test
