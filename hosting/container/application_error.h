// The host application's handler of errors that nobody else catches: an error escaping an event
// handler goes here and never back to the control that raised the event. The program sets the handler
// once at start-up, before any control exists; it is then called on whichever thread the error arose.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tavrel::host {

using TApplicationErrorHandler = std::function<void(const std::string& message)>;

// Before any control exists. Without a handler errors are dropped.
void SetApplicationErrorHandler(TApplicationErrorHandler handler);
// Hands the message of error to the handler; never throws. Any thread.
void HandleApplicationError(std::exception_ptr error) noexcept;
// The message of an error as the handler gets it.
std::string ErrorMessage(std::exception_ptr error);

} // namespace tavrel::host
