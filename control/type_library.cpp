/*
 * Finds type descriptions in the module's own type libraries. Lookups go through CachedLibrary,
 * which fills gLibraries on demand under gLock; calling LoadModuleTypeLib directly bypasses that
 * cache.
 */
#include "control/type_library.h"

#include <mutex>

#include "control/module.h"
#include "hosting/com/ole_error.h"

namespace tavrel {

namespace {

std::mutex gLock;                  // guards gLibraries; taken by whichever thread first needs a type
TComPtr<ITypeLib> gLibraries[2];   // index resource - 1

// The resource must be 1 or 2, as it indexes the array unchecked. A failed load raises and leaves
// the slot empty, so the next call tries again.
TComPtr<ITypeLib> CachedLibrary(int resource) {
  std::lock_guard<std::mutex> guard(gLock);
  TComPtr<ITypeLib>& slot = gLibraries[resource - 1];
  if (!slot) slot = LoadModuleTypeLib(resource);
  return slot;
}

} // namespace

std::wstring TypeLibResourcePath(int resource) {
  std::wstring path = ThisModuleFileName();
  if (resource != 1) path += L"\\" + std::to_wstring(resource);
  return path;
}

TComPtr<ITypeLib> LoadModuleTypeLib(int resource) {
  TComPtr<ITypeLib> lib;
  // REGKIND_NONE keeps the load from writing to the registry.
  OleCheck(LoadTypeLibEx(TypeLibResourcePath(resource).c_str(), REGKIND_NONE, lib.Put()));
  return lib;
}

TComPtr<ITypeInfo> TypeInfoOfGuid(REFGUID guid) {
  TComPtr<ITypeInfo> info;
  HRESULT hr = CachedLibrary(TavrelTypeLibResource)->GetTypeInfoOfGuid(guid, info.Put());
  // Any failure in the first library leads here; only the second one's error is raised.
  if (FAILED(hr)) OleCheck(CachedLibrary(StdVclTypeLibResource)->GetTypeInfoOfGuid(guid, info.Put()));
  return info;
}

TComPtr<ITypeInfo> InterfaceTypeInfo(REFGUID guid) {
  TComPtr<ITypeInfo> info = TypeInfoOfGuid(guid);
  TYPEATTR* attr = nullptr;
  OleCheck(info->GetTypeAttr(&attr));
  bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
  // attr belongs to info, so dual has to be worked out before this release.
  info->ReleaseTypeAttr(attr);
  if (!dual) return info;
  HREFTYPE vtableHalf = 0;
  // Index -1 is how ITypeInfo gives the virtual-table half of a dual interface.
  OleCheck(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableHalf));
  TComPtr<ITypeInfo> result;
  OleCheck(info->GetRefTypeInfo(vtableHalf, result.Put()));
  return result;
}

} // namespace tavrel
