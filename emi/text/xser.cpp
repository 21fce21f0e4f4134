/*
 * Turns items into hexadecimal and back. ParseXSer decodes the whole field to octets first, then
 * walks them item by item and stops at the first that does not fit. ReadXSerText builds on it and
 * still picks the header and coding scheme from the items read before such a stop.
 */
#include "emi/text/xser.h"

#include "emi/hex.h"
#include "emi/text/text_error.h"
#include "platform/exceptions.h"

namespace tavrel {

std::string BuildXSer(const std::vector<TXSerItem>& Items) {
  std::string Octets;
  for (const auto& I : Items) {
    // The length is a single octet: 256 would be written as 00, and the data then read as further
    // items.
    if (I.Data.size() > 255) throw ETextError("An XSer item is longer than 255 octets");
    Octets.push_back(static_cast<char>(I.Type));
    Octets.push_back(static_cast<char>(I.Data.size()));
    Octets += I.Data;
  }
  return StrToHex(Octets);
}

bool ParseXSer(std::string_view Hex, std::vector<TXSerItem>& Items) {
  Items.clear();
  if (Hex.size() % 2 != 0) return false;
  std::string Octets;
  try {
    Octets = HexToStr(Hex);
  } catch (const EConvertError&) {
    return false;
  }
  std::size_t At = 0;
  while (At < Octets.size()) {
    if (Octets.size() - At < 2) return false;
    TXSerItem I;
    I.Type = static_cast<std::uint8_t>(Octets[At]);
    const std::size_t Len = static_cast<unsigned char>(Octets[At + 1]);
    At += 2;
    if (Octets.size() - At < Len) return false;
    I.Data = Octets.substr(At, Len);
    At += Len;
    Items.push_back(std::move(I));
  }
  return true;
}

TXSerText ReadXSerText(std::string_view Hex) {
  TXSerText T;
  std::vector<TXSerItem> Items;
  T.Valid = ParseXSer(Hex, Items);
  for (const auto& I : Items) {
    if (I.Type == XSerUdh) {
      // A repeated item overwrites the earlier one, so the last counts.
      T.Udh = I.Data;
    } else if (I.Type == XSerDcs && I.Data.size() == 1) {
      T.HasDcs = true;
      T.Dcs = static_cast<std::uint8_t>(I.Data[0]);
    }
  }
  return T;
}

} // namespace tavrel
