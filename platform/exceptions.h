// The exception hierarchy every layer raises inside the engine. Only the COM boundary turns these
// into HRESULTs; the engine never lets them cross a thread or a callback boundary unconverted.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace tavrel {

// Base class: carries a message text and nothing else.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// Silent abort: ends an operation without anything being reported to the user.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
};

// A text that should have been a number (or a hexadecimal pair) and is not.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Socket-layer failures; deliberately not an EConnectError.
class ESocketError : public Exception {
public:
  using Exception::Exception;
  ESocketError(std::string message, std::size_t sent) : Exception(std::move(message)), FSent(sent) {}
  // Of a failed send: the bytes of that call that had left before it failed (they may have reached
  // the peer), so that a caller never reports them as not written.
  std::size_t Sent() const noexcept { return FSent; }

private:
  std::size_t FSent = 0;
};

} // namespace tavrel
