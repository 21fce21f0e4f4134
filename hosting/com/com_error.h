// The one place where exceptions become HRESULTs. Inside, code throws; nothing leaves a member or an
// export. Every boundary turns a failure into a result the same way (ExceptionResult); they differ
// only in what else they do:
//   ComBoundary      members of automation interfaces (the class's Guard names interface and source):
//                    publishes error information; a failure without a code of its own: E_UNEXPECTED
//   ResultBoundary   members of interfaces without error information (persistence, enumerators,
//                    property pages, class creation) and the library's exports: publishes nothing;
//                    a failure without a code of its own gives the result the member documents
//   SilentBoundary   members without an HRESULT: the member's documented fallback value
#pragma once

#include <windows.h>

namespace tavrel {

// The result for the exception in flight: a negative status code carried by EOleSysError as it is,
// std::bad_alloc as E_OUTOFMEMORY, anything else as `otherwise`. Call only inside a catch block.
HRESULT ExceptionResult(HRESULT otherwise) noexcept;

// Turns the exception in flight into the member's result (ExceptionResult(E_UNEXPECTED)) and
// publishes error information (the exception's message as description, progId as source, iid as
// GUID; no help file). Call only inside a catch block. progId may be null.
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

// The boundary of a member whose interface carries no error information: body()'s result, or
// ExceptionResult(otherwise) for the exception it raised. Nothing is published: the caller of such a
// member reads the code alone.
template <class Body>
HRESULT ResultBoundary(HRESULT otherwise, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ExceptionResult(otherwise);
  }
}

// The boundary of a member without an HRESULT: body()'s result, or fallback when it raised. Nothing
// more can be reported: the member's signature has no room for a code, and its documentation names
// the fallback as its failure. Error information the body published itself stays.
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
    // A member without a result: its documentation says a failure leaves no trace (see above).
  }
}

} // namespace tavrel
