// The alphabet of each field the engine writes from outside input. A field is written as it stands,
// between "/" separators: a "/" (or a character the field's alphabet lacks) would shift every later
// field, so such a value is refused with an error naming the field, and no frame carries it.
#pragma once

#include <string_view>

namespace tavrel {

// An address (AdC, OAdC, the login's user): digits only, as written after the international prefix
// is applied. Empty is refused when Required. Raises EEMIError(-1) naming Field otherwise.
void CheckAddressField(std::string_view Field, std::string_view Value, bool Required);

} // namespace tavrel
