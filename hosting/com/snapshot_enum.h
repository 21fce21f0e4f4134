// TSnapshotEnum: a COM enumerator (IEnumConnectionPoints, IEnumConnections, IEnumVARIANT, ...) over a
// copy of its items taken when it is made, so that a list changed during the enumeration changes
// nothing in it. Clones share nothing with their original but the items' values.
//
// Traits says how an item is kept and handed out:
//   using Stored = ...;                        what the snapshot holds (owns its reference or text)
//   using Out = ...;                           what Next writes (IEnumXxx's element type)
//   static void Copy(const Stored&, Out&);     a new element the caller owns; may throw
//   static void Clear(Out&);                   gives back an element Copy made
//
// Next is all or nothing: when an element cannot be made, the ones already written are given back,
// nothing is fetched and the position stays; the result is the failure's own code (out of memory
// among them), else E_UNEXPECTED.
//
// Threads: one caller at a time, as for any enumerator; the reference count from any thread.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "hosting/com/com_error.h"
#include "hosting/com/ref_counted.h"

namespace tavrel {

template <class Interface, const IID& Iid, class Traits>
class TSnapshotEnum final : public TRefCounted<Interface> {
public:
  using Stored = typename Traits::Stored;
  using Out = typename Traits::Out;

  // The new enumerator with its creator's reference; raises std::bad_alloc.
  static Interface* Make(std::vector<Stored> items, std::size_t position = 0) {
    return new TSnapshotEnum(std::move(items), position);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return this->QueryOwn(riid, Iid, ppv); }
  // Named here so that the members below find them in the dependent base.
  ULONG STDMETHODCALLTYPE AddRef() override { return TRefCounted<Interface>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TRefCounted<Interface>::Release(); }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Out* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    ULONG done = 0;
    const HRESULT hr = ResultBoundary(E_UNEXPECTED, [&] {
      for (; done < count && FPosition + done < FItems.size(); ++done)
        Traits::Copy(FItems[FPosition + done], out[done]);
      return S_OK;
    });
    if (FAILED(hr)) {
      for (ULONG i = 0; i < done; ++i) Traits::Clear(out[i]);
      return hr;
    }
    FPosition += done;
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    FPosition = std::min<std::size_t>(FItems.size(), FPosition + count);
    return FPosition < FItems.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    FPosition = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Interface** clone) override {
    if (!clone) return E_POINTER;
    *clone = nullptr;
    return ResultBoundary(E_UNEXPECTED, [&] {
      *clone = Make(FItems, FPosition);
      return S_OK;
    });
  }

private:
  TSnapshotEnum(std::vector<Stored> items, std::size_t position) : FItems(std::move(items)), FPosition(position) {}

  const std::vector<Stored> FItems;
  std::size_t FPosition;  // the next item Next hands out
};

} // namespace tavrel
