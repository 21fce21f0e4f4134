#include "tools/emi_cli/durable_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrel::cli {

// The few calls that differ between the C runtimes, one function each.
namespace {

#ifdef _WIN32
int OpenFile(const std::string& Path, bool Append) {
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | (Append ? _O_APPEND : _O_TRUNC);
  return _open(Path.c_str(), flags, _S_IREAD | _S_IWRITE);
}
long WriteSome(int Fd, const char* Data, std::size_t Size) {
  return _write(Fd, Data, static_cast<unsigned>(Size > 1u << 30 ? 1u << 30 : Size));
}
int SyncFile(int Fd) { return _commit(Fd); }
void CloseFile(int Fd) { _close(Fd); }
bool IsRegular(int Fd) {
  struct _stat64 st;
  return _fstat64(Fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
constexpr int kStdOut = 1;
#else
int OpenFile(const std::string& Path, bool Append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (Append ? O_APPEND : O_TRUNC);
  return ::open(Path.c_str(), flags, 0644);
}
long WriteSome(int Fd, const char* Data, std::size_t Size) { return ::write(Fd, Data, Size); }
int SyncFile(int Fd) { return ::fdatasync(Fd); }
void CloseFile(int Fd) { ::close(Fd); }
bool IsRegular(int Fd) {
  struct stat st;
  return ::fstat(Fd, &st) == 0 && S_ISREG(st.st_mode);
}
constexpr int kStdOut = STDOUT_FILENO;
#endif

std::string Reason(int Code) { return std::generic_category().message(Code); }

} // namespace

TDurableFile::TDurableFile(const std::string& Path, TMode Mode) : FPath(Path) {
  if (Path == "-") {
    FFd = kStdOut;
  } else {
    FFd = OpenFile(Path, Mode == TMode::Append);
    if (FFd < 0) throw EOutputFile("cannot open the results file '" + Path + "': " + Reason(errno));
    FOwned = true;
  }
  FSyncable = IsRegular(FFd);
  if (FSyncable) FSyncer = std::thread([this] { SyncerRun(); });
}

TDurableFile::~TDurableFile() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  if (FSyncer.joinable()) FSyncer.join();
  try {
    Sync();
  } catch (const std::exception&) {
  }
  if (FOwned) CloseFile(FFd);
}

void TDurableFile::SyncerRun() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FWake.wait_for(lock, std::chrono::seconds(1), [this] { return FStopping; })) {
    if (!FSyncable || !FDirty.exchange(false)) continue;
    lock.unlock();
    if (SyncFile(FFd) != 0) FSyncError = errno;
    lock.lock();
  }
}

void TDurableFile::RaiseSyncError() {
  if (const int code = FSyncError.load())
    throw EOutputFile("writing the results file '" + FPath + "' to the disk failed: " + Reason(code));
}

void TDurableFile::Write(const std::string& Bytes) {
  RaiseSyncError();
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const long n = WriteSome(FFd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw EOutputFile("writing the results file '" + FPath + "' failed: " + Reason(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  if (!Bytes.empty()) FDirty = true;
}

void TDurableFile::SyncIfDue() { RaiseSyncError(); }

void TDurableFile::Sync() {
  RaiseSyncError();
  if (!FSyncable || !FDirty.exchange(false)) return;
  if (SyncFile(FFd) != 0) throw EOutputFile("writing the results file '" + FPath + "' to the disk failed: " + Reason(errno));
}

void TDurableFile::NeverSync() { FSyncable = false; }

} // namespace tavrel::cli
