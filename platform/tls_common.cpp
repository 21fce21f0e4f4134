// The parts of the TLS interface that are the same for every implementation.
#include "platform/tls.h"

namespace tavrel {

TTlsVersion ParseTlsVersion(const std::string& text) {
  if (text == "1.0") return TTlsVersion::V1_0;
  if (text == "1.1") return TTlsVersion::V1_1;
  if (text == "1.2") return TTlsVersion::V1_2;
  if (text == "1.3") return TTlsVersion::V1_3;
  throw ETlsError("\"" + text + "\" is not a TLS version (1.0, 1.1, 1.2 or 1.3)");
}

std::string TlsVersionName(TTlsVersion version) {
  switch (version) {
    case TTlsVersion::V1_0: return "1.0";
    case TTlsVersion::V1_1: return "1.1";
    case TTlsVersion::V1_2: return "1.2";
    case TTlsVersion::V1_3: return "1.3";
  }
  return "?";
}

} // namespace tavrel
