/*
 * Each check scans its value and raises at the first character outside the field's alphabet, so a
 * normal return means the value passed.
 */
#include "emi/field_check.h"

#include <string>

#include "emi/emi_error.h"

namespace tavrel {

void CheckAddressField(std::string_view Field, std::string_view Value, bool Required) {
  if (Value.empty()) {
    if (Required) RaiseEMIError(-1, std::string(Field) + " is empty: an address is needed");
    return;
  }
  for (const char c : Value) {
    if (c < '0' || c > '9')
      RaiseEMIError(-1, std::string(Field) + " \"" + std::string(Value) +
                            "\" is not an address: only digits (after an optional leading \"+\") may be used");
  }
}

void CheckNameField(std::string_view Field, std::string_view Value) {
  for (const char c : Value) {
    // Bytes above 127 are refused whether char is signed or not: as negative values they fall
    // below ' ', otherwise they exceed '~'.
    if (c == '/' || c < ' ' || c > '~')
      RaiseEMIError(-1, std::string(Field) + " \"" + std::string(Value) +
                            "\" cannot be written: \"/\" and characters outside printable ASCII are not allowed");
  }
}

} // namespace tavrel
