/*
 * Gathers the TLS parameters into one settings object and hands it over in a single call at the
 * end, so a version that cannot be parsed throws before the transport's TLS setup changes.
 */
#include "emi/smsc_tls.h"

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "platform/tls.h"

namespace tavrel {

void ApplySmscTls(const TEMIClient& Engine, TClientSocketConnection& Transport) {
  const bool enabled = Engine.Param("TLS") == "1";
  TTlsClientSettings settings;
  if (enabled) {
    settings.CaFile = Engine.Param("TLS_CA_FILE");
    settings.ServerName = Engine.Param("TLS_SERVER_NAME");
    settings.ClientCertFile = Engine.Param("TLS_CLIENT_CERT");
    settings.ClientKeyFile = Engine.Param("TLS_CLIENT_KEY");
    const std::string minimum = Engine.Param("TLS_MIN_VERSION");
    try {
      if (!minimum.empty()) settings.MinVersion = ParseTlsVersion(minimum);
    } catch (const ETlsError& e) {
      // Rethrown with the key's name in front, so the message tells which parameter to correct.
      throw ETlsError("TLS_MIN_VERSION: " + e.Message());
    }
    // Only an explicit 0 turns the checks off; a typo keeps them.
    settings.Verify = Engine.Param("TLS_VERIFY") != "0";
  }
  Transport.SetTls(enabled, settings);
}

} // namespace tavrel
