/*
 * Rethrows the exception in flight to sort it by type, giving an HRESULT and, for automation
 * members, an error object on the calling thread. HandleComException does this twice, once for the
 * code and once for the message. Outside a catch block the bare throw would end the process.
 */
#include "hosting/com/com_error.h"

#include <oleauto.h>

#include <new>
#include <string>

#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "hosting/com/ole_error.h"

namespace tavrel {

void SetComErrorInfo(REFIID iid, const wchar_t* progId, const wchar_t* description) noexcept {
  TComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.Put()))) return;
  create->SetDescription(const_cast<LPOLESTR>(description));
  if (progId) create->SetSource(const_cast<LPOLESTR>(progId));
  create->SetGUID(iid);
  if (auto info = create.Query<IErrorInfo>()) SetErrorInfo(0, info.Get());
}

HRESULT ExceptionResult(HRESULT otherwise) noexcept {
  try {
    throw;
  } catch (const EOleSysError& e) {
    // A success code must not report a failure: an error carrying S_FALSE gives the fallback.
    return FAILED(e.ErrorCode()) ? e.ErrorCode() : otherwise;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return otherwise;
  }
}

HRESULT HandleComException(REFIID iid, const wchar_t* progId) noexcept {
  // Settled before any text is built, so a failure while converting the message cannot change the
  // result.
  const HRESULT hr = ExceptionResult(E_UNEXPECTED);
  std::wstring message;
  try {
    try {
      throw;
    } catch (const EOleSysError& e) {
      message = AnsiToWide(e.Message());
    } catch (const Exception& e) {
      message = AnsiToWide(e.Message());
    } catch (const std::bad_alloc&) {
      message = L"Out of memory";
    } catch (const std::exception& e) {
      message = AnsiToWide(e.what());
    } catch (...) {
      message = L"Unexpected failure";
    }
    SetComErrorInfo(iid, progId, message.c_str());
  } catch (...) {
    // Out of memory while describing the error: the code alone must do.
  }
  return hr;
}

} // namespace tavrel
