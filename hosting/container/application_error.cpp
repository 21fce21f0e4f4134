#include "hosting/container/application_error.h"

namespace tavrel::host {

namespace {
TApplicationErrorHandler& Handler() {
  static TApplicationErrorHandler handler;  // set before any control exists, read-only afterwards
  return handler;
}
} // namespace

void SetApplicationErrorHandler(TApplicationErrorHandler handler) { Handler() = std::move(handler); }

std::string ErrorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void HandleApplicationError(std::exception_ptr error) noexcept {
  try {
    if (Handler()) Handler()(ErrorMessage(error));
  } catch (...) {
    // The handler's own failure has nowhere left to go.
  }
}

} // namespace tavrel::host
