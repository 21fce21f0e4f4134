#include "platform/input_stream.h"

#include <windows.h>

#include <string>

#include "platform/exceptions.h"

namespace tavrel {

// A blocked ReadFile on a pipe or console ends when another thread cancels it (CancelSynchronousIo
// on the reading thread). The reading thread says when it is in a read, so that Interrupt cancels
// only a read that is under way, and again until it has ended.
struct TInterruptibleInput::TImpl {
  HANDLE File = INVALID_HANDLE_VALUE;
  bool OwnsFile = false;
  HANDLE Reader = nullptr;          // the reading thread, duplicated by its first read
  std::atomic<bool> Reading{false}; // the reading thread is in ReadFile (or about to enter it)
  ~TImpl() {
    if (OwnsFile && File != INVALID_HANDLE_VALUE) CloseHandle(File);
    if (Reader != nullptr) CloseHandle(Reader);
  }
};

TInterruptibleInput::TInterruptibleInput(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}

TInterruptibleInput::~TInterruptibleInput() = default;

std::unique_ptr<TInterruptibleInput> TInterruptibleInput::Open(const std::string& Path) {
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, Path.c_str(), -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw Exception("cannot open it (system error " + std::to_string(GetLastError()) + ")");
  auto impl = std::make_unique<TImpl>();
  impl->File = file;
  impl->OwnsFile = true;
  return std::unique_ptr<TInterruptibleInput>(new TInterruptibleInput(std::move(impl)));
}

std::unique_ptr<TInterruptibleInput> TInterruptibleInput::StandardInput() {
  auto impl = std::make_unique<TImpl>();
  impl->File = GetStdHandle(STD_INPUT_HANDLE);
  return std::unique_ptr<TInterruptibleInput>(new TInterruptibleInput(std::move(impl)));
}

void TInterruptibleInput::Interrupt() {
  FInterrupted.store(true);
  // A read that began before the flag was set is cancelled; one that begins after sees the flag.
  // Cancelling can miss a read that is only about to enter the system: tried until it has ended.
  for (int tries = 0; tries < 200 && FImpl->Reading.load(); ++tries) {
    if (FImpl->Reader != nullptr) CancelSynchronousIo(FImpl->Reader);
    Sleep(10);
  }
}

long TInterruptibleInput::ReadSome() {
  if (FImpl->Reader == nullptr)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &FImpl->Reader, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  if (FImpl->File == nullptr || FImpl->File == INVALID_HANDLE_VALUE) return 0;  // no standard input
  FImpl->Reading.store(true);
  struct TDone {
    std::atomic<bool>& Flag;
    ~TDone() { Flag.store(false); }
  } done{FImpl->Reading};
  if (FInterrupted.load()) return 0;
  DWORD got = 0;
  if (ReadFile(FImpl->File, FBuffer, sizeof FBuffer, &got, nullptr)) return static_cast<long>(got);
  const DWORD error = GetLastError();
  // The writer of a pipe closed it, or the read was cancelled by Interrupt: the end of the input.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || FInterrupted.load()) return 0;
  return -1;
}

} // namespace tavrel
