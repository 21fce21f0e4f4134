// The program's INI file: its name (the program's path with ".INI", or the path of a "/I:" switch),
// the file read whole at start-up, and whether it is written back at the end.
//
// Start-up and end run on the program's main thread, before the main form exists and after it is
// gone; in between the main form alone uses the file, on the same thread.
#pragma once

#include <memory>
#include <string>

#include "demo/cmd_line.h"
#include "demo/mem_ini_file.h"

namespace tavrel::demo {

// The INI file's full name: programPath (made absolute) with its extension replaced by ".INI", unless
// cmdLine has a switch "-I:" or "/I:" (any letter case), whose value, upper-cased, names it instead.
// Either is made absolute against the current directory.
std::string ProjectIniFileNameFor(TCmdLine& cmdLine, const std::string& programPath);

class TProjectIni {
public:
  // Start: names the file from the program's command line (argument 0 is its path) and reads it.
  explicit TProjectIni(TCmdLine& cmdLine);
  // End: rewrites the file from memory when WriteBack is still set, ignoring any error.
  ~TProjectIni();
  TProjectIni(const TProjectIni&) = delete;
  TProjectIni& operator=(const TProjectIni&) = delete;

  const std::string& FileName() const { return FFileName; }
  TMemIniFile& File() { return *FFile; }
  bool WriteBack() const { return FWriteBack; }
  void SetWriteBack(bool value) { FWriteBack = value; }

private:
  std::string FFileName;
  std::unique_ptr<TMemIniFile> FFile;
  bool FWriteBack = true;  // inside a program (a library would start with false)
};

} // namespace tavrel::demo
