/*
 * Copies the engine's address parameters to the transport, then lets ApplySmscTls add the
 * encryption settings.
 */
#include "emi/smsc_address.h"

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/smsc_tls.h"

namespace tavrel {

void ApplySmscAddress(const TEMIClient& Engine, TClientSocketConnection& Transport,
                      const std::string& DefaultAddress) {
  const std::string ip = Engine.Param("IP");
  Transport.SetAddress(ip.empty() ? DefaultAddress : ip);
  Transport.SetPort(Engine.ParamInt("PORT", 0));
  Transport.SetAlternate(Engine.Param("ALT_IP"), Engine.ParamInt("ALT_PORT", 0));
  // A bad TLS_MIN_VERSION throws from here, with the new addresses already set.
  ApplySmscTls(Engine, Transport);
}

} // namespace tavrel
