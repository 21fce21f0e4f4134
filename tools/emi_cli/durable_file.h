// Files that hold message data (the results file of submit-file and its key), opened so that no
// other user can read them, plant them or send them elsewhere, and an output file whose every Write
// reaches the operating system at once.
//
// TPrivateFile: a new file is made 0600 and exclusively (O_EXCL); a symbolic link at the path is
// refused (O_NOFOLLOW), so is anything but a regular file with one name; an existing file is taken
// only when it belongs to this user and no other user can write it, checked on the file opened (not
// on the path, which may change in between), and it is then made unreadable to others. In a folder
// other users can write, they could otherwise point the path at any file this user can write, or
// make the file first and read or forge what it holds. On Windows the file is opened as it is: those
// checks are POSIX only.
//
// TDurableFile: every Write reaches the operating system at once (a process killed a moment later
// loses nothing already written) and is forced to the disk at least once a second and at the end (a
// machine that stops loses at most the last second). A failed write raises at once, a failed sync at
// the next Write or Sync, so the caller stops before it does anything the file would not record.
//
// Threads: a TPrivateFile is used from one thread at a time. TDurableFile: Write, SyncIfDue, Sync
// and NeverSync from one thread at a time (the owner's). The syncs of every second run on the file's
// own syncing thread, so the writer never waits for the disk; it is started by the constructor and
// joined by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include "platform/exceptions.h"

namespace tavrel::cli {

class EOutputFile : public Exception {
public:
  using Exception::Exception;
};
// Nothing is at the path of a file that must exist.
class EFileMissing : public EOutputFile {
public:
  using EOutputFile::EOutputFile;
};

enum class TPrivateOpen {
  New,      // a new file, or an existing empty one (written from its start)
  Replace,  // a new file, or an existing one emptied
  Append,   // an existing file, read from its start and written at its end
  Read,     // an existing file, read only
};

class TPrivateFile {
public:
  // What names the file in messages ("the results file"). Raises EOutputFile (EFileMissing when
  // Append or Read find nothing at Path); the message names the file and why.
  TPrivateFile(const std::string& Path, TPrivateOpen How, const std::string& What);
  ~TPrivateFile();
  TPrivateFile(const TPrivateFile&) = delete;
  TPrivateFile& operator=(const TPrivateFile&) = delete;

  int Fd() const { return FFd; }
  const std::string& Path() const { return FPath; }
  std::uint64_t SizeAtOpen() const { return FSizeAtOpen; }
  // Up to Size bytes from the current position, 0 at the end; raises EOutputFile.
  std::size_t Read(char* Data, std::size_t Size);
  // Its last byte as it was opened; -1 when it was empty.
  int LastByteAtOpen();
  void Write(const std::string& Bytes);  // everything, or EOutputFile
  void Sync();                           // to the disk now; raises EOutputFile
  // Its folder's entry to the disk too (a file just made), where the system can; errors ignored.
  void SyncFolder();

private:
  std::string FPath, FWhat;
  int FFd = -1;
  std::uint64_t FSizeAtOpen = 0;
};

// A TPrivateFile read from its current position, as a stream (std::istream in(&buffer)). A read
// error ends the stream early and is kept: check Failed() after reading.
class TPrivateFileReader : public std::streambuf {
public:
  explicit TPrivateFileReader(TPrivateFile& File) : FFile(File) {}
  bool Failed() const { return !FError.empty(); }
  const std::string& Error() const { return FError; }

protected:
  int_type underflow() override;

private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  TPrivateFile& FFile;
  std::unique_ptr<char[]> FBuffer{new char[kBufferSize]};
  std::string FError;
};

// Size bytes from the system's random source (getrandom or /dev/urandom; rand_s on Windows); raises
// Exception when it gives none.
void RandomBytes(unsigned char* Out, std::size_t Size);

class TDurableFile {
public:
  enum class TMode { Create, Append };
  // Path "-": standard output (written at once, never synced). Otherwise a TPrivateFile ("the
  // results file"): Create a new or empty one, Append an existing one. Raises EOutputFile.
  TDurableFile(const std::string& Path, TMode Mode);
  // A results file opened already (written at its current position, or its end when opened so).
  explicit TDurableFile(std::unique_ptr<TPrivateFile> File);
  // A descriptor the caller keeps open and closes; Name says which file in messages.
  TDurableFile(int Fd, const std::string& Name);
  ~TDurableFile();  // the syncing thread ended, a last sync (errors ignored), then closed
  TDurableFile(const TDurableFile&) = delete;
  TDurableFile& operator=(const TDurableFile&) = delete;

  void Write(const std::string& Bytes);  // everything, or EOutputFile
  void SyncIfDue();                      // raises what the syncing thread met
  void Sync();                           // to the disk now, when the file is one that can be synced
  void NeverSync();                      // a benchmark's baseline

private:
  void Start();
  void SyncerRun();
  void RaiseSyncError();

  std::string FPath;
  std::unique_ptr<TPrivateFile> FOwned;  // the file, when this object opened or was given it
  int FFd = -1;
  std::atomic<bool> FSyncable{false};  // a regular file (pipes, terminals and devices cannot be synced)
  std::atomic<bool> FDirty{false};     // written since the last sync began: set by Write, cleared by a sync
  std::atomic<int> FSyncError{0};      // errno of a failed sync on the syncing thread

  std::mutex FLock;                    // guards FStopping
  std::condition_variable FWake;       // FStopping set
  bool FStopping = false;
  std::thread FSyncer;                 // runs SyncerRun while the file is open (regular files only)
};

} // namespace tavrel::cli
