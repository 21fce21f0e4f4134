// The classes the library serves, in the order their factories are created. Registration and
// DllGetClassObject both read this table; a class joins the library by adding one row.
#pragma once

#include <windows.h>

#include <span>

namespace tavrel {

enum class TClassKind {
  Control,       // an ActiveX control: ProgID, type library, control keys, toolbox bitmap, verb
  AutoObject,    // an automation object: ProgID and type library
  PropertyPage,  // a property page: class key and server only
};

using TCreateInstance = HRESULT (*)(REFIID riid, void** ppv);

struct TClassEntry {
  const CLSID* ClassId;
  TClassKind Kind;
  TCreateInstance Create;
  const wchar_t* ThreadingModel;    // null: no ThreadingModel value (single-threaded)
  DWORD MiscStatus = 0;             // Control: the OLEMISC flags as registered
  int ToolboxBitmapId = 0;          // Control: bitmap resource shown in toolboxes
  const wchar_t* ClassName = nullptr;  // PropertyPage: the class name its description is made of
};

std::span<const TClassEntry> ClassTable();
// Null when the library serves no such class.
const TClassEntry* FindClass(REFCLSID classId);

} // namespace tavrel
