// Whether the address the simulator listens on keeps it to this machine. No I/O: the address is read
// as text, the way it is written on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace tavrel {

// True for an address only this machine can reach: IPv4 127.0.0.0/8 in dotted decimal, IPv6 ::1
// (also written out in full) and the name "localhost". Anything else, 0.0.0.0 and unreadable text
// included, counts as reachable from the network.
bool SimIsLoopbackAddress(const std::string& Address);

// The warning for listening on Address:Port when that is not a loopback address, naming how to stay
// local; "" for a loopback address.
std::string SimNetworkWarning(const std::string& Address, std::uint16_t Port);

} // namespace tavrel
