#include "tools/emi_cli/metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/emi_cli/durable_file.h"

namespace tavrel::cli {

void ReplaceFileAtomically(const std::string& Path, const std::string& Text) {
  const std::string temporary = Path + ".tmp";
  {
    // Monitoring data, no secrets: the default mode (0644 under the usual umask) lets the
    // collector, which often runs as another user, read it.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw EOutputFile("cannot write the metrics file '" + temporary + "': " + std::strerror(errno));
    out << Text;
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      throw EOutputFile("cannot write the metrics file '" + temporary + "'");
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, Path, ec);
  if (ec) {
    std::remove(temporary.c_str());
    throw EOutputFile("cannot replace the metrics file '" + Path + "': " + ec.message());
  }
}

} // namespace tavrel::cli
