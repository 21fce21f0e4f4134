// The one error of the text layer: a text or a sender that cannot go out as asked (too many parts,
// a sender too long or outside the GSM alphabet). Incoming data never raises it: what cannot be read
// is kept as it came.
#pragma once

#include "platform/exceptions.h"

namespace tavrel {

class ETextError : public Exception {
public:
  using Exception::Exception;
};

} // namespace tavrel
