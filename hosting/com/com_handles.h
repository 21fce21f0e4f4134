// The owners of the handles that cross the COM boundary, one type per kind: a COM interface pointer,
// a BSTR, a VARIANT and a registry key. Each knows its own empty value and how to let go of it, and
// lets go however the scope is left.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <oleauto.h>

#include <new>
#include <utility>

namespace tavrel {

// An owning COM interface pointer: AddRef on copy, Release on reset and destruction.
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

// An owned BSTR (SysFreeString on reset). A null BSTR is the empty text.
class TBStr {
public:
  TBStr() = default;
  explicit TBStr(BSTR owned) : FStr(owned) {}
  TBStr(TBStr&& other) noexcept : FStr(std::exchange(other.FStr, nullptr)) {}
  TBStr& operator=(TBStr&& other) noexcept { std::swap(FStr, other.FStr); return *this; }
  TBStr(const TBStr&) = delete;
  TBStr& operator=(const TBStr&) = delete;
  ~TBStr() { Reset(); }

  BSTR Get() const { return FStr; }
  BSTR Detach() { return std::exchange(FStr, nullptr); }
  void Reset() { if (BSTR s = std::exchange(FStr, nullptr)) SysFreeString(s); }
  BSTR* Put() { Reset(); return &FStr; }

private:
  BSTR FStr = nullptr;
};

// An owned VARIANT (VariantClear on reset).
class TVariant {
public:
  TVariant() { VariantInit(&FValue); }
  explicit TVariant(LONG value) : TVariant() { FValue.vt = VT_I4; FValue.lVal = value; }
  // A VT_BSTR copy of text; raises std::bad_alloc when the system cannot allocate it.
  explicit TVariant(const wchar_t* text) : TVariant() {
    FValue.bstrVal = SysAllocString(text);
    if (!FValue.bstrVal) throw std::bad_alloc();
    FValue.vt = VT_BSTR;
  }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  ~TVariant() { VariantClear(&FValue); }

  const VARIANT& Get() const { return FValue; }
  // The held value itself, for a by-reference argument that the callee may replace.
  VARIANT* Ref() { return &FValue; }
  // For out-parameters: clears what is held and returns the slot.
  VARIANT* Put() { VariantClear(&FValue); return &FValue; }

private:
  VARIANT FValue;
};

// An open registry key, closed when the holder goes.
class TRegKey {
public:
  TRegKey() = default;
  explicit TRegKey(HKEY key) : FKey(key) {}
  TRegKey(TRegKey&& other) noexcept : FKey(std::exchange(other.FKey, nullptr)) {}
  TRegKey& operator=(TRegKey&& other) noexcept { std::swap(FKey, other.FKey); return *this; }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  ~TRegKey() { Reset(); }

  HKEY Get() const { return FKey; }
  void Reset() { if (HKEY k = std::exchange(FKey, nullptr)) RegCloseKey(k); }
  HKEY* Put() { Reset(); return &FKey; }

private:
  HKEY FKey = nullptr;
};

} // namespace tavrel
