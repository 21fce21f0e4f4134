// An output file whose every Write reaches the operating system at once (a process killed a moment
// later loses nothing already written) and is forced to the disk at least once a second and at the
// end (a machine that stops loses at most the last second). A failed write or sync raises at once,
// so the caller stops before it does anything the file would not record.
//
// Used by one thread at a time (submit-file's main thread).
#pragma once

#include <chrono>
#include <string>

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
  ~TDurableFile();  // Sync (errors ignored), then close
  TDurableFile(const TDurableFile&) = delete;
  TDurableFile& operator=(const TDurableFile&) = delete;

  void Write(const std::string& Bytes);  // everything, or EOutputFile
  void SyncIfDue();                      // a sync when the last one is a second old
  void Sync();                           // to the disk now, when the file is one that can be synced

private:
  std::string FPath;
  int FFd = -1;
  bool FOwned = false;
  bool FSyncable = false;  // a regular file (pipes, terminals and devices cannot be synced)
  bool FDirty = false;     // written since the last sync
  std::chrono::steady_clock::time_point FLastSync = std::chrono::steady_clock::now();
};

} // namespace tavrel::cli
