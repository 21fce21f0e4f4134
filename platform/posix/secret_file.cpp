/*
 * Describes in words the access a file's mode gives beyond its owner, or returns an empty string.
 */
#include "platform/secret_file.h"

#include <sys/stat.h>

#include <cstdio>

namespace tavrel {

std::string SecretFileExposure(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0 || (St.st_mode & 077) == 0) return std::string();
  char Mode[8];
  std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(St.st_mode & 07777));
  // 0640 yields "read"; 0610, without a read bit, "open".
  return std::string("other users can ") + ((St.st_mode & 044) != 0 ? "read" : "open") + " it (mode " + Mode + ")";
}

} // namespace tavrel
