#include "tools/smsc_sim/sim_address.h"

#include <cctype>
#include <vector>

namespace tavrel {

namespace {

// The parts of Text between the separators (empty parts kept).
std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> Parts(1);
  for (char C : Text) {
    if (C == Separator) Parts.emplace_back();
    else Parts.back() += C;
  }
  return Parts;
}

// A decimal number of one to three digits up to 255.
bool IsOctet(const std::string& Part, int& Value) {
  if (Part.empty() || Part.size() > 3) return false;
  Value = 0;
  for (char C : Part) {
    if (C < '0' || C > '9') return false;
    Value = Value * 10 + (C - '0');
  }
  return Value <= 255;
}

bool IsIPv4Loopback(const std::string& Address) {
  const auto Parts = Split(Address, '.');
  if (Parts.size() != 4) return false;
  int First = 0, Other = 0;
  if (!IsOctet(Parts[0], First)) return false;
  for (std::size_t I = 1; I < Parts.size(); ++I)
    if (!IsOctet(Parts[I], Other)) return false;
  return First == 127;
}

// ::1 in any of its spellings: seven groups of zeros and a 1, "::" standing for a run of zero groups.
bool IsIPv6Loopback(const std::string& Address) {
  const auto Groups = [](const std::string& Text, std::vector<std::string>& Out) {
    Out.clear();
    if (Text.empty()) return true;
    Out = Split(Text, ':');
    for (const auto& G : Out) {
      if (G.empty() || G.size() > 4) return false;
      for (char C : G)
        if (!std::isxdigit(static_cast<unsigned char>(C))) return false;
    }
    return true;
  };
  std::vector<std::string> Head, Tail;
  const auto Gap = Address.find("::");
  if (Gap == std::string::npos) {
    if (!Groups(Address, Head) || Head.size() != 8) return false;
  } else {
    if (Address.find("::", Gap + 1) != std::string::npos) return false;
    if (!Groups(Address.substr(0, Gap), Head) || !Groups(Address.substr(Gap + 2), Tail)) return false;
    if (Head.size() + Tail.size() > 7) return false;
    Head.resize(8 - Tail.size(), "0");
    Head.insert(Head.end(), Tail.begin(), Tail.end());
  }
  for (std::size_t I = 0; I < Head.size(); ++I) {
    const unsigned long V = std::stoul(Head[I], nullptr, 16);
    if (V != (I + 1 == Head.size() ? 1u : 0u)) return false;
  }
  return true;
}

bool IsLocalhostName(const std::string& Address) {
  static const std::string Name = "localhost";
  if (Address.size() != Name.size()) return false;
  for (std::size_t I = 0; I < Name.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(Address[I])) != Name[I]) return false;
  return true;
}

} // namespace

bool SimIsLoopbackAddress(const std::string& Address) {
  return IsIPv4Loopback(Address) || IsIPv6Loopback(Address) || IsLocalhostName(Address);
}

std::string SimNetworkWarning(const std::string& Address, std::uint16_t Port) {
  if (SimIsLoopbackAddress(Address)) return "";
  // The simulator checks nothing but the login, and it logs every frame: other machines must not
  // reach it unless that is meant.
  return "warning: listening on " + Address + ":" + std::to_string(Port) +
         ", not a loopback address: the simulator accepts clients from the network, not only from this "
         "machine; to keep it local, leave out --address or give --address 127.0.0.1";
}

} // namespace tavrel
