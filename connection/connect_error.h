// The connection framework's exceptions.
#pragma once

#include "platform/exceptions.h"

namespace tavrel {

class EConnectError : public Exception {
public:
  using Exception::Exception;
};

// Base of the engine's EEMIError, so that a handler for EConnectError also catches EMI errors.
class EComError : public EConnectError {
public:
  using EConnectError::EConnectError;
};

} // namespace tavrel
