// EMI error codes: the exception that carries them and the lookup of their texts.
#pragma once

#include <string>

#include "connection/connect_error.h"

namespace tavrel {

// A failure of an EMI command. ErrorCode is the SMSC's code from a negative acknowledgement, or -1
// when the engine itself detected the failure or the NAK carried no readable code.
class EEMIError : public EComError {
public:
  EEMIError(int Code, std::string Message) : EComError(std::move(Message)), ErrorCode(Code) {}
  int ErrorCode;
};

// The text of a NAK error code ("07-Authentication failure"), or "Unknown EMI error <Code>" when the
// code has none. At most 255 characters.
std::string EMIErrorText(int Code);

[[noreturn]] void RaiseEMIError(int Code, const std::string& Message);

} // namespace tavrel
