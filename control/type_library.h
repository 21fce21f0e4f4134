// The type libraries the module carries: Tavrel as resource TYPELIB 1, StdVCL (the string list) as
// resource TYPELIB 2. Loaded on first use from the module itself, never from the registry, so that
// objects work even before registration; kept until the module unloads. Any thread.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "hosting/com/com_handles.h"

namespace tavrel {

constexpr int TavrelTypeLibResource = 1;
constexpr int StdVclTypeLibResource = 2;

// The path LoadTypeLib understands for a resource of this module: the file itself for 1,
// "<file>\<n>" otherwise.
std::wstring TypeLibResourcePath(int resource);

// Raise EOleSysError when the resource is missing or unreadable.
TComPtr<ITypeLib> LoadModuleTypeLib(int resource);
// The type description of a type in either library, as the library lists it (for a dual interface
// the dispatch half).
TComPtr<ITypeInfo> TypeInfoOfGuid(REFGUID guid);
// For a dual interface its virtual-table half, which ITypeInfo::Invoke needs; otherwise as above.
TComPtr<ITypeInfo> InterfaceTypeInfo(REFGUID guid);

} // namespace tavrel
