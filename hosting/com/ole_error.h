// A failure that carries its own COM status code. At the COM boundary (com_error.h) a negative code is
// returned as it is; other exceptions become the boundary's documented result.
#pragma once

#include <windows.h>

#include <string>

#include "platform/exceptions.h"

namespace tavrel {

class EOleSysError : public Exception {
public:
  EOleSysError(std::string message, HRESULT errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  HRESULT ErrorCode() const { return FErrorCode; }

private:
  HRESULT FErrorCode;
};

// Raises EOleSysError for a failing HRESULT, with the system's text for it.
void OleCheck(HRESULT hr);

} // namespace tavrel
