// The control's own persisted state: the parameter list as a 2-byte little-endian length followed
// by that many bytes of ANSI text, every line ended by CR LF.
#pragma once

#include <objidl.h>

#include "platform/string_list.h"

namespace tavrel {

// Raises when the text does not fit the 16-bit length (the save is refused rather than written
// with a length that disagrees with its bytes) or the stream fails.
void WriteParamsBlock(IStream* stream, const TStringList& params);
// Raises when the stream ends early or fails. The text ends at a NUL byte if it holds one.
TStringList ReadParamsBlock(IStream* stream);

} // namespace tavrel
