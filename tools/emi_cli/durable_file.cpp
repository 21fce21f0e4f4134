// rand_s is declared only when this is defined before the C runtime's first header.
#ifdef _WIN32
#define _CRT_RAND_S
#endif

#include "tools/emi_cli/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/random.h>
#include <unistd.h>
#endif

namespace tavrel::cli {

// The few calls that differ between the C runtimes, one function each.
namespace {

#ifdef _WIN32
// The runtime takes an unsigned count but returns an int, so a call is capped at 1 GiB to keep the
// result from turning negative. Callers loop over what is left.
long WriteSome(int Fd, const char* Data, std::size_t Size) {
  return _write(Fd, Data, static_cast<unsigned>(Size > 1u << 30 ? 1u << 30 : Size));
}
long ReadSome(int Fd, char* Data, std::size_t Size) {
  return _read(Fd, Data, static_cast<unsigned>(Size > 1u << 30 ? 1u << 30 : Size));
}
int SyncFile(int Fd) { return _commit(Fd); }
void CloseFile(int Fd) { _close(Fd); }
bool IsRegular(int Fd) {
  struct _stat64 st;
  return _fstat64(Fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
long long Seek(int Fd, long long At, int Whence) { return _lseeki64(Fd, At, Whence); }
constexpr int kStdOut = 1;
#else
long WriteSome(int Fd, const char* Data, std::size_t Size) { return ::write(Fd, Data, Size); }
long ReadSome(int Fd, char* Data, std::size_t Size) { return ::read(Fd, Data, Size); }
// Flushes the data and the metadata needed to read it back, such as a new size, but not the
// timestamps.
int SyncFile(int Fd) { return ::fdatasync(Fd); }
void CloseFile(int Fd) { ::close(Fd); }
bool IsRegular(int Fd) {
  struct stat st;
  return ::fstat(Fd, &st) == 0 && S_ISREG(st.st_mode);
}
long long Seek(int Fd, long long At, int Whence) { return ::lseek(Fd, static_cast<off_t>(At), Whence); }
constexpr int kStdOut = STDOUT_FILENO;
#endif

std::string Reason(int Code) { return std::generic_category().message(Code); }

#ifdef _WIN32
// Binary mode keeps line ends untranslated, so sizes and offsets count the octets exactly as
// written.
int OpenNew(const std::string& Path, int Access) {
  return _open(Path.c_str(), Access | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int OpenExisting(const std::string& Path, int Access) {
  return _open(Path.c_str(), Access | _O_BINARY | _O_NOINHERIT);
}
// Append opens for reading too, because LastByteAtOpen reads through the same descriptor. Replace
// asks for no truncation here: the constructor empties the file only once it has passed the
// checks.
int AccessFor(TPrivateOpen How) {
  return How == TPrivateOpen::Read ? _O_RDONLY : How == TPrivateOpen::Append ? _O_RDWR | _O_APPEND : _O_RDWR;
}
#else
// O_EXCL fails with EEXIST when the name is taken, even by a symbolic link, so success means this
// call made the file. Mode 0600 keeps it to its owner from the start.
int OpenNew(const std::string& Path, int Access) {
  return ::open(Path.c_str(), Access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
}
// Non-blocking: a pipe at the path would otherwise hold the open until someone reads it, before it
// can be refused.
int OpenExisting(const std::string& Path, int Access) {
  return ::open(Path.c_str(), Access | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}
int AccessFor(TPrivateOpen How) {
  return How == TPrivateOpen::Read ? O_RDONLY : How == TPrivateOpen::Append ? O_RDWR | O_APPEND : O_RDWR;
}
#endif

} // namespace

// Opens or creates the file, then checks the open descriptor before anything in it is changed. New
// also accepts an existing file and leaves its contents alone; a caller that minds looks at
// SizeAtOpen().
TPrivateFile::TPrivateFile(const std::string& Path, TPrivateOpen How, const std::string& What)
    : FPath(Path), FWhat(What) {
  const std::string named = What + " '" + Path + "'";
  const bool mayCreate = How == TPrivateOpen::New || How == TPrivateOpen::Replace;
  const int access = AccessFor(How);
  bool created = false;
  // A file removed between the two opens is made again: a few rounds, then what the last one met.
  for (int round = 0; FFd < 0 && round < 3; ++round) {
    if (mayCreate) {
      FFd = OpenNew(Path, access);
      created = FFd >= 0;
      // Only EEXIST goes on to the open of an existing file. Any other failure ends the loop with
      // errno still describing it.
      if (FFd >= 0 || errno != EEXIST) break;
    }
    FFd = OpenExisting(Path, access);
    // With mayCreate, ENOENT here means the file vanished after the EEXIST above, so the next
    // round tries to create it again.
    if (FFd < 0 && (errno != ENOENT || !mayCreate)) break;
  }
  if (FFd < 0) {
    // Saved first, since building the messages below may change errno.
    const int code = errno;
    if (code == ENOENT && !mayCreate) throw EFileMissing(named + " does not exist");
#ifndef _WIN32
    if (code == ELOOP) throw EOutputFile("refused: " + named + " is a symbolic link; name the file itself");
#endif
    throw EOutputFile("cannot open " + named + ": " + Reason(code));
  }
#ifdef _WIN32
  (void)created;
  if (!IsRegular(FFd)) {
    // A constructor that throws never runs its own destructor, so the descriptor has to be closed
    // by hand.
    CloseFile(FFd);
    FFd = -1;
    throw EOutputFile("refused: " + named + " is not a regular file");
  }
  struct _stat64 st;
  FSizeAtOpen = _fstat64(FFd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (How == TPrivateOpen::Replace && FSizeAtOpen > 0) {
    if (_chsize(FFd, 0) != 0) {
      const int code = errno;
      CloseFile(FFd);
      FFd = -1;
      throw EOutputFile("cannot empty " + named + ": " + Reason(code));
    }
    FSizeAtOpen = 0;
  }
#else
  std::string refused;
  struct stat st {};
  if (::fstat(FFd, &st) != 0) {
    refused = "cannot open " + named + ": " + Reason(errno);
  } else if (!created) {
    // The file opened is the one checked: the path may name another one by now.
    char mode[8];
    // The mask drops the file type bits, leaving at most four octal digits: 0100664 is shown as
    // 0664.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // The first check that fails gives the reason. For a regular file of our own with one name,
    // 0664 is refused for its group write bit, while 0644 passes and is narrowed to 0600.
    if (!S_ISREG(st.st_mode))
      refused = "refused: " + named + " is not a regular file";
    else if (st.st_uid != ::geteuid())
      refused = "refused: " + named + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      refused = "refused: " + named + " can be written by other users (mode " + mode +
                "); if it is yours, chmod go-w it";
    else if (st.st_nlink != 1)
      refused = "refused: " + named + " has other names (hard links) and may be another file";
    else if ((st.st_mode & 077) != 0)
      ::fchmod(FFd, st.st_mode & 0700);  // an earlier version's 0644; a read-only mount keeps it so
  }
  // Emptying waits until every check has passed, so a refused file keeps its contents.
  if (refused.empty() && How == TPrivateOpen::Replace && st.st_size > 0 && ::ftruncate(FFd, 0) != 0)
    refused = "cannot empty " + named + ": " + Reason(errno);
  if (refused.empty()) {
    // O_NONBLOCK was wanted for the open alone. Starting from the current flags keeps O_APPEND
    // set.
    const int flags = ::fcntl(FFd, F_GETFL);
    if (flags >= 0) ::fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (!refused.empty()) {
    CloseFile(FFd);
    FFd = -1;
    throw EOutputFile(refused);
  }
  // st was filled before the truncation, so its size no longer holds for Replace.
  FSizeAtOpen = How == TPrivateOpen::Replace ? 0 : static_cast<std::uint64_t>(st.st_size);
#endif
}

TPrivateFile::~TPrivateFile() {
  if (FFd >= 0) CloseFile(FFd);
}

// Returns what one read gives, possibly less than Size, and 0 at the end of the file. A read
// interrupted by a signal is tried again.
std::size_t TPrivateFile::Read(char* Data, std::size_t Size) {
  for (;;) {
    const long n = ReadSome(FFd, Data, Size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw EOutputFile("reading " + FWhat + " '" + FPath + "' failed: " + Reason(errno));
  }
}

// Gives the last octet as 0 to 255, or -1 for a file that was empty at open. With 10 octets it
// seeks to offset 9, reads one and puts the position back, so reading can go on where it was.
int TPrivateFile::LastByteAtOpen() {
  if (FSizeAtOpen == 0) return -1;
  const long long at = Seek(FFd, 0, SEEK_CUR);
  char c = 0;
  const bool read = at >= 0 && Seek(FFd, static_cast<long long>(FSizeAtOpen) - 1, SEEK_SET) >= 0 && Read(&c, 1) == 1;
  if (at >= 0) Seek(FFd, at, SEEK_SET);
  if (!read) throw EOutputFile("reading " + FWhat + " '" + FPath + "' failed");
  // Without the cast, an octet of 0xFF could come out as -1 and look like an empty file.
  return static_cast<unsigned char>(c);
}

void TPrivateFile::Write(const std::string& Bytes) {
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const long n = WriteSome(FFd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as a full disk; going on would loop forever.
    if (n <= 0)
      throw EOutputFile("writing " + FWhat + " '" + FPath + "' failed: " + Reason(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
}

void TPrivateFile::Sync() {
  if (SyncFile(FFd) != 0)
    throw EOutputFile("writing " + FWhat + " '" + FPath + "' to the disk failed: " + Reason(errno));
}

// Syncing a file need not make its directory entry durable, so a new name could be lost in a
// crash. This is best effort: failures are ignored, and on Windows nothing is done.
void TPrivateFile::SyncFolder() {
#ifndef _WIN32
  const std::size_t slash = FPath.rfind('/');
  // "a.csv" gives ".", "/a.csv" gives "/" and "/x/a.csv" gives "/x".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FPath.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

TPrivateFileReader::int_type TPrivateFileReader::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Once a read has failed the stream stays at its end, and the file is not read again.
  if (Failed()) return traits_type::eof();
  std::size_t n = 0;
  try {
    // If this throws, n stays 0 and the stream ends as at the end of the file; the message kept in
    // FError tells the two apart.
    n = FFile.Read(FBuffer.get(), kBufferSize);
  } catch (const EOutputFile& e) {
    FError = e.Message();
  }
  if (n == 0) return traits_type::eof();
  setg(FBuffer.get(), FBuffer.get(), FBuffer.get() + n);
  return traits_type::to_int_type(*gptr());
}

// Fills all Size octets or throws, so a caller never goes on with a partly random buffer.
void RandomBytes(unsigned char* Out, std::size_t Size) {
#ifdef _WIN32
  for (std::size_t i = 0; i < Size;) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) throw Exception("the system's random source failed");
    // Each call gives four octets, lowest first. For a Size of 6 the second call supplies two and
    // the rest of it is dropped.
    for (int b = 0; b < 4 && i < Size; ++b, r >>= 8) Out[i++] = static_cast<unsigned char>(r);
  }
#else
  std::size_t done = 0;
  while (done < Size) {
    // May return fewer octets than asked for, hence the loop.
    const ssize_t n = ::getrandom(Out + done, Size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == ENOSYS) {
      // A kernel older than getrandom.
      struct TDevice {
        int Fd;
        // Closes the device on the throwing paths below as well.
        ~TDevice() {
          if (Fd >= 0) ::close(Fd);
        }
      } urandom{::open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
      if (urandom.Fd < 0) throw Exception("cannot open /dev/urandom: " + Reason(errno));
      // Runs until done reaches Size, which ends the outer loop too.
      while (done < Size) {
        const ssize_t got = ::read(urandom.Fd, Out + done, Size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw Exception("reading /dev/urandom failed");
        done += static_cast<std::size_t>(got);
      }
    } else {
      throw Exception("the system's random source failed: " + Reason(errno));
    }
  }
#endif
}

TDurableFile::TDurableFile(const std::string& Path, TMode Mode) : FPath(Path) {
  if (Path == "-") {
    // FOwned stays empty, so standard output is not closed by this object.
    FFd = kStdOut;
  } else {
    FOwned = std::make_unique<TPrivateFile>(
        Path, Mode == TMode::Append ? TPrivateOpen::Append : TPrivateOpen::New, "the results file");
    // An existing but empty file is accepted. On the throw FOwned closes it, and no syncer thread
    // is running yet.
    if (Mode == TMode::Create && FOwned->SizeAtOpen() > 0)
      throw EOutputFile("the results file '" + Path + "' already holds results");
    FFd = FOwned->Fd();
  }
  // Comes last in the constructor: the thread uses FFd, and a throw while it ran would end the
  // program.
  Start();
}

TDurableFile::TDurableFile(std::unique_ptr<TPrivateFile> File)
    : FPath(File->Path()), FOwned(std::move(File)), FFd(FOwned->Fd()) {
  Start();
}

// The descriptor is borrowed: it is written and synced here, but closing it is left to the caller.
TDurableFile::TDurableFile(int Fd, const std::string& Name) : FPath(Name), FFd(Fd) { Start(); }

void TDurableFile::Start() {
  // Pipes and terminals cannot be synced, so they get no thread. The flag is set before the thread
  // that reads it starts.
  FSyncable = IsRegular(FFd);
  if (FSyncable) FSyncer = std::thread([this] { SyncerRun(); });
}

TDurableFile::~TDurableFile() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Set under the lock, so the syncer cannot miss the wake-up between testing the flag and going
    // to sleep.
    FStopping = true;
  }
  FWake.notify_all();
  // The thread must be gone before FOwned closes the descriptor it syncs.
  if (FSyncer.joinable()) FSyncer.join();
  try {
    // Covers what was written since the last background sync. A failure is swallowed here, so a
    // caller who needs to know calls Sync() before destruction.
    Sync();
  } catch (const std::exception&) {
  }
  FOwned.reset();
}

void TDurableFile::SyncerRun() {
  std::unique_lock<std::mutex> lock(FLock);
  // A timeout gives false and runs one round, about once a second; stopping gives true and leaves
  // the last sync to the destructor.
  while (!FWake.wait_for(lock, std::chrono::seconds(1), [this] { return FStopping; })) {
    // The flag is cleared before the sync, so a write that lands during it sets the flag again and
    // is picked up next round.
    if (!FSyncable || !FDirty.exchange(false)) continue;
    // The lock is not held over a slow disk, so the destructor can set FStopping meanwhile.
    lock.unlock();
    // An exception cannot leave this thread, so the code is kept for RaiseSyncError to throw on
    // the writer's side.
    if (SyncFile(FFd) != 0) FSyncError = errno;
    lock.lock();
  }
}

// The code is not cleared here, so after one failed background sync every later Write, SyncIfDue
// and Sync throws.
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
  // Set after the octets are written, so the sync that clears it covers them.
  if (!Bytes.empty()) FDirty = true;
}

// The syncing itself is the thread's work; this only brings its failure to the caller.
void TDurableFile::SyncIfDue() { RaiseSyncError(); }

void TDurableFile::Sync() {
  RaiseSyncError();
  if (!FSyncable || !FDirty.exchange(false)) return;
  if (SyncFile(FFd) != 0) throw EOutputFile("writing the results file '" + FPath + "' to the disk failed: " + Reason(errno));
}

// The thread keeps waking but skips its work, and Sync() returns without touching the disk.
void TDurableFile::NeverSync() { FSyncable = false; }

} // namespace tavrel::cli
