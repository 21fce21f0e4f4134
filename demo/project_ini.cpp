#include "demo/project_ini.h"

#include <filesystem>
#include <system_error>

#include "demo/utf8_path.h"

namespace tavrel::demo {

namespace {

std::string Absolute(const std::string& name) {
  if (name.empty()) return name;
  std::error_code error;
  const auto path = std::filesystem::absolute(Utf8Path(name), error);
  return error ? name : Utf8Name(path);
}

} // namespace

std::string ProjectIniFileNameFor(TCmdLine& cmdLine, const std::string& programPath) {
  std::string name = Utf8Name(std::filesystem::path(Utf8Path(Absolute(programPath))).replace_extension(".INI"));
  cmdLine.Get("I:", clUpperValue, name);
  return Absolute(name);
}

TProjectIni::TProjectIni(TCmdLine& cmdLine) {
  FFileName = ProjectIniFileNameFor(cmdLine, cmdLine.ProgramPath());
  // A lone "-I:" names no file: nothing is read.
  FFile = std::make_unique<TMemIniFile>(FFileName);
}

TProjectIni::~TProjectIni() {
  if (!FWriteBack) return;
  try {
    FFile->UpdateFile();
  } catch (...) {
    // Failing to rewrite the settings at the end changes nothing the user could act on.
  }
}

} // namespace tavrel::demo
