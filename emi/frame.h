// A received frame, parsed once on the reader thread: the request table, the backlog and the host's
// events all read this one parse.
#pragma once

#include <cstdint>
#include <string>

namespace tavrel {

struct TEmiFrame {
  std::string Body;        // without STX, checksum and ETX
  std::string Data;        // the data string: fields 4 on (see DataString)
  std::uint8_t OT = 0;     // header field 3, kept to 8 bits as the host's events give it
  std::uint8_t TRN = 0;    // header field 0, likewise
  bool Result = false;     // field 2 is exactly "R"
  // TRN and OT were read as they stand (0 to 255): only such a result can answer a request, one
  // whose numbers were cut to 8 bits cannot.
  bool Exact = false;
  // A result's verdict, field 4: 'A' (ACK), 'N' (NAK, code in field 5), 0 for anything else.
  char Verdict = 0;
  int NakCode = 0;         // a NAK's code, -1 when field 5 is not a number or 0; 0 otherwise
};

} // namespace tavrel
