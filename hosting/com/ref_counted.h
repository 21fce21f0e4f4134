// The reference count of a COM object that answers for one interface (and IUnknown): the creator
// holds the first reference, any thread may add or release one, and the last Release deletes the
// object.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace tavrel {

template <class Interface>
class TRefCounted : public Interface {
public:
  TRefCounted(const TRefCounted&) = delete;
  TRefCounted& operator=(const TRefCounted&) = delete;

  // Answers IUnknown and interfaceId (the Interface's own); nothing else.
  HRESULT QueryOwn(REFIID riid, REFIID interfaceId, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, interfaceId)) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --FRefCount;
    if (n == 0) delete this;
    return n;
  }

protected:
  TRefCounted() = default;
  virtual ~TRefCounted() = default;

private:
  std::atomic<ULONG> FRefCount{1};  // the creator's reference; any thread
};

} // namespace tavrel
