// An owning COM interface pointer: AddRef on copy, Release on reset and destruction.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace tavrel {

template <class T>
class TComPtr {
public:
  TComPtr() = default;
  // Shares the caller's reference (AddRef).
  TComPtr(T* p) : FPtr(p) { if (FPtr) FPtr->AddRef(); }
  TComPtr(const TComPtr& other) : TComPtr(other.FPtr) {}
  TComPtr(TComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  ~TComPtr() { Reset(); }
  TComPtr& operator=(TComPtr other) noexcept { std::swap(FPtr, other.FPtr); return *this; }

  // Takes over a reference the caller already owns.
  static TComPtr Attach(T* p) { TComPtr r; r.FPtr = p; return r; }
  T* Detach() { return std::exchange(FPtr, nullptr); }
  void Reset() { if (T* p = std::exchange(FPtr, nullptr)) p->Release(); }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // For out-parameters: releases what is held and returns the slot.
  T** Put() { Reset(); return &FPtr; }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // QueryInterface; an empty pointer when the object has no such interface.
  template <class U>
  TComPtr<U> Query() const {
    TComPtr<U> r;
    if (FPtr) FPtr->QueryInterface(__uuidof(U), r.PutVoid());
    return r;
  }

private:
  T* FPtr = nullptr;
};

} // namespace tavrel
