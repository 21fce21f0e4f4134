// An open registry key, closed when the holder goes.
#pragma once

#include <windows.h>

#include <utility>

namespace tavrel {

// Owns at most one HKEY and closes it on destruction. It moves but does not copy, so no key is
// closed twice; move assignment swaps, and the key held before is closed when the source goes. Put
// hands out an emptied slot for an API to fill.
class TRegKey {
public:
  TRegKey() = default;
  explicit TRegKey(HKEY key) : FKey(key) {}
  TRegKey(TRegKey&& other) noexcept : FKey(std::exchange(other.FKey, nullptr)) {}
  TRegKey& operator=(TRegKey&& other) noexcept { std::swap(FKey, other.FKey); return *this; }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  ~TRegKey() { if (FKey) RegCloseKey(FKey); }

  HKEY Get() const { return FKey; }
  HKEY* Put() { this->~TRegKey(); FKey = nullptr; return &FKey; }

private:
  HKEY FKey = nullptr;
};

} // namespace tavrel
