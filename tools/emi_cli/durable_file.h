// An output file whose every Write reaches the operating system at once (a process killed a moment
// later loses nothing already written) and is forced to the disk at least once a second and at the
// end (a machine that stops loses at most the last second). A failed write raises at once, a failed
// sync at the next Write or Sync, so the caller stops before it does anything the file would not
// record.
//
// Threads: Write, SyncIfDue, Sync and NeverSync from one thread at a time (the owner's). The
// syncs of every second run on the file's own syncing thread, so the writer never waits for the
// disk; it is started by the constructor and joined by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/exceptions.h"

namespace tavrel::cli {

class EOutputFile : public Exception {
public:
  using Exception::Exception;
};

class TDurableFile {
public:
  enum class TMode { Create, Append };
  // Path "-": standard output (written at once, never synced). Raises EOutputFile.
  TDurableFile(const std::string& Path, TMode Mode);
  ~TDurableFile();  // the syncing thread ended, a last sync (errors ignored), then closed
  TDurableFile(const TDurableFile&) = delete;
  TDurableFile& operator=(const TDurableFile&) = delete;

  void Write(const std::string& Bytes);  // everything, or EOutputFile
  void SyncIfDue();                      // raises what the syncing thread met
  void Sync();                           // to the disk now, when the file is one that can be synced
  void NeverSync();                      // a benchmark's baseline

private:
  void SyncerRun();
  void RaiseSyncError();

  std::string FPath;
  int FFd = -1;
  bool FOwned = false;
  std::atomic<bool> FSyncable{false};  // a regular file (pipes, terminals and devices cannot be synced)
  std::atomic<bool> FDirty{false};     // written since the last sync began: set by Write, cleared by a sync
  std::atomic<int> FSyncError{0};      // errno of a failed sync on the syncing thread

  std::mutex FLock;                    // guards FStopping
  std::condition_variable FWake;       // FStopping set
  bool FStopping = false;
  std::thread FSyncer;                 // runs SyncerRun while the file is open (regular files only)
};

} // namespace tavrel::cli
