/*
 * Finds the factory for a class id and lets COM create objects through it; creation itself is left
 * to the Create function of the factory's table row.
 */
#include "control/class_factory.h"

#include <deque>

#include "control/module.h"

namespace tavrel {

HRESULT TClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    // No AddRef is needed before returning, because AddRef here counts nothing.
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT TClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return FEntry.Create(riid, ppv);
}

HRESULT TClassFactory::LockServer(BOOL lock) {
  if (lock)
    ServerLock();
  else
    ServerUnlock();
  return S_OK;
}

TClassFactory* FindFactory(REFCLSID classId) {
  // One factory per row, made in table order on first use (the library's load, through DllMain).
  static std::deque<TClassFactory> factories = [] {
    std::deque<TClassFactory> made;
    // A deque builds each factory in place and does not move it as it grows, so its address stays
    // valid.
    for (const TClassEntry& entry : ClassTable()) made.emplace_back(entry);
    return made;
  }();
  for (TClassFactory& factory : factories)
    if (IsEqualCLSID(*factory.Entry().ClassId, classId)) return &factory;
  return nullptr;
}

} // namespace tavrel
