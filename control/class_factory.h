// The one class factory: serves any row of the class table. The factories are made once, when the
// library loads, and live as long as it; their references do not count, their locks do.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "control/class_table.h"

namespace tavrel {

class TClassFactory final : public IClassFactory {
public:
  explicit TClassFactory(const TClassEntry& entry) : FEntry(entry) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  const TClassEntry& Entry() const { return FEntry; }

private:
  const TClassEntry& FEntry;
};

// The factory serving classId, or null.
TClassFactory* FindFactory(REFCLSID classId);

} // namespace tavrel
