/*
 * Builds the demo's starting parameters and finds the password that goes into them. The steps
 * chain: program path to defaults file name, file name to password, password to the list.
 */
#include "demo/default_params.h"

#include <filesystem>

#include "demo/mem_ini_file.h"
#include "demo/utf8_path.h"

namespace tavrel::demo {

TStringList DefaultParamLines(std::string_view password) {
  TStringList lines;
  for (const char* line : {"IP=192.0.2.10", ";IP=127.0.0.1", "Port=8080", "", "USER="})
    lines.Add(line);
  // Added between the two loops so that it directly follows USER in the list.
  lines.Add("PASSWORD=" + std::string(password));
  for (const char* line :
       {"SMT_INT_PREFIX=", "SMT_KEEPALIVE_CMD=", "SMT_KEEPALIVE_DA=", "SMT_KEEPALIVE_OA=", "SMT_KEEPALIVE_TEXT=",
        "SMSC_KEEPALIVE_CMD=", "SMSC_KEEPALIVE_OA=", "SMSC_KEEPALIVE_DA=", "SMSC_KEEPALIVE_TEXT=", "",
        "RECONNECT_TIMEOUT=60", "ETX_TIMEOUT=1000", "REC_TIMEOUT=3000", "REPEAT_COUNT=2", "REPEAT_TIMEOUT=500",
        "SMT_KEEPALIVE_INTERVAL=300"})
    lines.Add(line);
  return lines;
}

std::string DefaultsFileName(const std::string& programPath) {
  // Only the last extension is replaced: "Demo.exe" becomes "Demo.defaults".
  return Utf8Name(Utf8Path(programPath).replace_extension(".defaults"));
}

std::string DefaultPassword(const std::string& defaultsFileName) {
  // The last argument is the fallback for a missing key.
  return TMemIniFile(defaultsFileName).ReadString("Defaults", "PASSWORD", "");
}

} // namespace tavrel::demo
