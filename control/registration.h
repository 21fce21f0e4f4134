// Registration of the library: its type libraries and, for every row of the class table, the keys
// under HKEY_CLASSES_ROOT. One function serves both directions, so what unregistration removes is
// exactly what registration writes.
#pragma once

#include <string>
#include <vector>

namespace tavrel {

struct TRegistryValue {
  std::wstring Key;        // under HKEY_CLASSES_ROOT
  std::wstring ValueName;  // empty: the key's default value
  std::wstring Data;
};

// Every value that registration writes for the class table, in writing order.
std::vector<TRegistryValue> ClassRegistryValues();

// Registers (true) or unregisters (false) the type libraries and the classes. Raises on the first
// failure; what was done before it stays done.
void UpdateRegistry(bool registering);

} // namespace tavrel
