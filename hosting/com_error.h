// The one place where exceptions become HRESULTs. Every member of a COM interface that returns an
// HRESULT ends in `catch (...) { return HandleComException(iid, progId); }`.
#pragma once

#include <windows.h>

namespace tavrel {

// Turns the exception in flight into the member's result and publishes error information (the
// exception's message as description, progId as source, iid as GUID; no help file): a negative
// status code carried by EOleSysError is returned as it is, anything else as E_UNEXPECTED.
// Call only inside a catch block. progId may be null.
HRESULT HandleComException(REFIID iid, const wchar_t* progId) noexcept;

// Publishes error information for a failure the caller reports itself.
void SetComErrorInfo(REFIID iid, const wchar_t* progId, const wchar_t* description) noexcept;

} // namespace tavrel
