// The control's Params view: a TStringsAdapter over the engine's own parameter list that counts as a
// live object of the server and answers late-bound calls through the StdVCL type library the module
// carries. Every access takes the engine's parameter lock, since the reader thread reads the list too.
#pragma once

#include <functional>

#include "control/strings_adapter.h"

namespace tavrel {

class TEMIClient;

// onChange runs after every member that changed the list (on the owner's thread), until Detach().
TComPtr<TStringsAdapter> CreateParamsView(TEMIClient* engine, std::function<void()> onChange = nullptr);

} // namespace tavrel
