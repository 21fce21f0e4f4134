#include "platform/input_stream.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/exceptions.h"

namespace tavrel {

// A blocked read waits in poll() on the input and on a pipe that Interrupt writes to.
struct TInterruptibleInput::TImpl {
  int Fd = -1;
  bool OwnsFd = false;
  int WakeRead = -1, WakeWrite = -1;  // the wake-up pipe: written once by Interrupt
  ~TImpl() {
    if (OwnsFd && Fd >= 0) ::close(Fd);
    if (WakeRead >= 0) ::close(WakeRead);
    if (WakeWrite >= 0) ::close(WakeWrite);
  }
};

namespace {

std::unique_ptr<TInterruptibleInput::TImpl> MakeImpl(int Fd, bool Owns) {
  auto impl = std::make_unique<TInterruptibleInput::TImpl>();
  impl->Fd = Fd;
  impl->OwnsFd = Owns;
  int fds[2];
  if (::pipe(fds) != 0) throw Exception(std::string("cannot make a pipe: ") + std::strerror(errno));
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  impl->WakeRead = fds[0];
  impl->WakeWrite = fds[1];
  return impl;
}

} // namespace

TInterruptibleInput::TInterruptibleInput(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}

TInterruptibleInput::~TInterruptibleInput() = default;

std::unique_ptr<TInterruptibleInput> TInterruptibleInput::Open(const std::string& Path) {
  int fd;
  do fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Exception(std::strerror(errno));
  std::unique_ptr<TImpl> impl;
  try {
    impl = MakeImpl(fd, true);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return std::unique_ptr<TInterruptibleInput>(new TInterruptibleInput(std::move(impl)));
}

std::unique_ptr<TInterruptibleInput> TInterruptibleInput::StandardInput() {
  return std::unique_ptr<TInterruptibleInput>(new TInterruptibleInput(MakeImpl(STDIN_FILENO, false)));
}

void TInterruptibleInput::Interrupt() {
  if (FInterrupted.exchange(true)) return;
  const char byte = 1;
  if (::write(FImpl->WakeWrite, &byte, 1) < 0) {
    // Cannot fail for a pipe this new with room for one byte; the flag is set all the same.
  }
}

long TInterruptibleInput::ReadSome() {
  for (;;) {
    if (FInterrupted.load()) return 0;
    pollfd fds[2] = {{FImpl->Fd, POLLIN, 0}, {FImpl->WakeRead, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents != 0) return 0;
    // A regular file always polls readable; a pipe whose writer closed polls POLLHUP and reads 0.
    const ssize_t got = ::read(FImpl->Fd, FBuffer, sizeof FBuffer);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

} // namespace tavrel
