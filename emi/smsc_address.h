// Where the SMSC is: the address keys of the parameter list applied to a TCP transport, the same way
// for the control's session keeper and for the command-line client.
//
// IP and PORT name the SMSC; ALT_IP and ALT_PORT a second address, tried at every open whose first
// connection attempt fails (a stand-by SMSC; either key alone means the first address's other half).
// Without ALT_IP and ALT_PORT only the first address is tried.
#pragma once

#include <string>

namespace tavrel {

class TEMIClient;
class TClientSocketConnection;

// Sets the transport's address, port and second address from the engine's parameters; an empty IP
// becomes DefaultAddress. The transport must be closed.
void ApplySmscAddress(const TEMIClient& Engine, TClientSocketConnection& Transport,
                      const std::string& DefaultAddress = std::string());

} // namespace tavrel
