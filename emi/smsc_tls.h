// TLS to the SMSC: the TLS keys of the parameter list applied to a TCP transport, the same way for
// the control's session keeper, the demo and the command-line client (ApplySmscAddress calls it).
//
//   TLS=1               TLS on every address (IP and ALT_IP); anything else: plain TCP
//   TLS_CA_FILE         PEM file of trusted roots; empty: the system's trust store
//   TLS_SERVER_NAME     the name sent as SNI and checked against the certificate; empty: the host
//                       being connected to (IP, or ALT_IP for the second address)
//   TLS_CLIENT_CERT, TLS_CLIENT_KEY   PEM files of a client certificate and its key
//   TLS_MIN_VERSION     1.0, 1.1, 1.2 (default) or 1.3
//   TLS_VERIFY=0        take any certificate (logged at each open); anything else: verify
#pragma once

namespace tavrel {

class TEMIClient;
class TClientSocketConnection;

// Raises ETlsError for a TLS_MIN_VERSION it does not know (only when TLS=1). The transport must be
// closed.
void ApplySmscTls(const TEMIClient& Engine, TClientSocketConnection& Transport);

} // namespace tavrel
