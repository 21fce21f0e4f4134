// The control's own persisted state on a stream: the parameter list in the layout of
// control/params_format.h, its PASSWORD protected for the current user (control/protected_secret.h).
#pragma once

#include <objidl.h>

#include "control/params_format.h"

namespace tavrel {

// Raises when the text does not fit the 16-bit length, the password cannot be protected (the save
// is refused rather than written with a length that disagrees with its bytes, or in clear) or the
// stream fails.
void WriteParamsBlock(IStream* stream, const TStringList& params);
// Raises when the stream ends early or fails. A password that does not open here loads empty, and
// the result says why.
TDecodedParams ReadParamsBlock(IStream* stream);

} // namespace tavrel
