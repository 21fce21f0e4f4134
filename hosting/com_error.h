// The one place where exceptions become HRESULTs. A member of a COM interface runs its body inside
// ComBoundary (or its class's Guard, which names the interface and source for it); a member without
// an HRESULT runs it inside SilentBoundary. Inside, code throws; nothing leaves a member.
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

// The boundary of a member that returns an HRESULT: body()'s result, or the result and error
// information HandleComException makes of the exception it raised.
template <class Body>
HRESULT ComBoundary(REFIID iid, const wchar_t* progId, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return HandleComException(iid, progId);
  }
}

// The boundary of a member without an HRESULT: body()'s result, or fallback when it raised. The
// exception publishes nothing; error information the body published itself stays.
template <class Result, class Body>
Result SilentBoundary(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <class Body>
void SilentBoundary(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

} // namespace tavrel
