/*
 * Turns a failing HRESULT into an EOleSysError that keeps the code and carries a readable message.
 */
#include "hosting/com/ole_error.h"

#include "hosting/com/ansi_text.h"

namespace tavrel {

void OleCheck(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  wchar_t* text = nullptr;
  std::string message;
  // The system allocates this buffer and stores its address in text, hence the cast and the
  // LocalFree after copying.
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) && text) {
    std::wstring w(text);
    LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    message = WideToAnsi(w);
  }
  // Without system text, 0x80004005 reads "OLE error 80004005".
  if (message.empty()) {
    char buf[32];
    wsprintfA(buf, "OLE error %08X", static_cast<unsigned>(hr));
    message = buf;
  }
  throw EOleSysError(message, hr);
}

} // namespace tavrel
