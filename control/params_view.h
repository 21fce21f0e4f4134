// The library's string-list view: a TStringsAdapter that counts as a live object of the server and
// answers late-bound calls through the StdVCL type library the module carries.
#pragma once

#include "control/strings_adapter.h"

namespace tavrel {

TComPtr<TStringsAdapter> CreateParamsView(TStringList* list);

} // namespace tavrel
