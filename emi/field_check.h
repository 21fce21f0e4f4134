// The alphabet of each field the engine writes from outside input. A field is written as it stands,
// between "/" separators: a "/" (or a character the field's alphabet lacks) would shift every later
// field, so such a value is refused with an error naming the field, and no frame carries it.
#pragma once

#include <string_view>

namespace tavrel {

// A recipient's address (AdC): digits only, as written after the international prefix is applied.
// Empty is refused when Required. Raises EEMIError(-1) naming Field otherwise.
void CheckAddressField(std::string_view Field, std::string_view Value, bool Required);

// An originator or a login name (OAdC, USER, SMSC_ADC): SMSCs take names here as well as numbers, so
// any printable ASCII character but the separator "/". Raises EEMIError(-1) naming Field otherwise.
void CheckNameField(std::string_view Field, std::string_view Value);

} // namespace tavrel
