/*
 * Writes the concatenation header and reads headers back as raw octets. The readers walk the
 * elements from offset 1, stepping by 2 plus the element's length. FindConcat and UdhWithoutConcat
 * do so without bounds checks of their own, because each first has UdhWellFormed prove that the
 * walk lands exactly on the end.
 */
#include "emi/text/udh.h"

namespace tavrel {

namespace {

constexpr unsigned char IeiConcat8 = 0x00;
constexpr unsigned char IeiConcat16 = 0x08;

unsigned Octet(std::string_view S, std::size_t I) { return static_cast<unsigned char>(S[I]); }

} // namespace

std::string BuildConcatUdh(const TConcatInfo& I) {
  std::string U;
  if (I.Reference16) {
    U = {'\x06', static_cast<char>(IeiConcat16), '\x04', static_cast<char>(I.Reference >> 8),
         static_cast<char>(I.Reference & 0xFF), static_cast<char>(I.Total), static_cast<char>(I.Sequence)};
  } else {
    U = {'\x05', static_cast<char>(IeiConcat8), '\x03', static_cast<char>(I.Reference & 0xFF),
         static_cast<char>(I.Total), static_cast<char>(I.Sequence)};
  }
  return U;
}

bool UdhWellFormed(std::string_view Udh) {
  // UDHL does not count itself: a 6-octet header starts with 05, and 5 + 1 == 6. A lone 00 passes
  // too, as a header without elements.
  if (Udh.empty() || Octet(Udh, 0) + 1 != Udh.size()) return false;
  std::size_t At = 1;
  while (At < Udh.size()) {
    if (Udh.size() - At < 2) return false;
    const std::size_t Len = Octet(Udh, At + 1);
    At += 2;
    if (Udh.size() - At < Len) return false;
    At += Len;
  }
  return true;
}

bool FindConcat(std::string_view Udh, TConcatInfo& Info) {
  if (!UdhWellFormed(Udh)) return false;
  std::size_t At = 1;
  bool Found = false;
  TConcatInfo C;
  while (At < Udh.size()) {
    const unsigned Iei = Octet(Udh, At);
    const std::size_t Len = Octet(Udh, At + 1);
    const std::string_view D = Udh.substr(At + 2, Len);
    // The last concatenation element wins, as in GSM 03.40 for repeated elements.
    if (Iei == IeiConcat8 && Len == 3) {
      C = {static_cast<std::uint16_t>(Octet(D, 0)), static_cast<std::uint8_t>(Octet(D, 1)),
           static_cast<std::uint8_t>(Octet(D, 2)), false};
      Found = true;
    } else if (Iei == IeiConcat16 && Len == 4) {
      C = {static_cast<std::uint16_t>((Octet(D, 0) << 8) | Octet(D, 1)), static_cast<std::uint8_t>(Octet(D, 2)),
           static_cast<std::uint8_t>(Octet(D, 3)), true};
      Found = true;
    }
    At += 2 + Len;
  }
  // Tested after the walk, on the winning element only: a last element that says part 3 of 2 fails
  // the call even when an earlier one was good.
  if (!Found || C.Total == 0 || C.Sequence == 0 || C.Sequence > C.Total) return false;
  Info = C;
  return true;
}

std::string UdhWithoutConcat(std::string_view Udh) {
  if (!UdhWellFormed(Udh)) return std::string(Udh);
  std::string Out(1, '\0');
  std::size_t At = 1;
  while (At < Udh.size()) {
    const unsigned Iei = Octet(Udh, At);
    const std::size_t Len = Octet(Udh, At + 1);
    // Dropped by identifier alone, so a concatenation element of an odd length goes too, though
    // FindConcat skips it.
    if (Iei != IeiConcat8 && Iei != IeiConcat16) Out.append(Udh.substr(At, 2 + Len));
    At += 2 + Len;
  }
  if (Out.size() == 1) return std::string();
  Out[0] = static_cast<char>(Out.size() - 1);
  return Out;
}

} // namespace tavrel
