// The EMI/UCP frame and field format: pure text processing, no state and no I/O.
//
// A frame on the wire is STX, the body "TT/LLLLL/O/OT/<data>/", two upper-case hexadecimal checksum
// digits, ETX. TT is the transaction reference (TRN), LLLLL the number of characters between STX and
// ETX (both excluded), O the letter "O" (operation) or "R" (result), OT the operation type. Splitting
// the body at every "/" numbers the fields from 0: TRN 0, LEN 1, O/R 2, OT 3, data from 4 on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emi/frame.h"
#include "platform/datetime.h"

namespace tavrel {

constexpr char STX = '\x02';
constexpr char ETX = '\x03';

// Shortest legal text between STX and ETX: the header "TT/LLLLL/O/OT/", the "/" closing the (empty)
// data and the two checksum digits.
constexpr int MinFrameLength = 17;

// The elements separated by "/": no separator before the first or after the last element.
std::string JoinFields(const std::vector<std::string>& Fields);
// The number of "/" in S plus 1 (an empty text has one field).
int FieldCount(std::string_view S);
// The field at 0-based Index of S; "" when S has fewer fields.
std::string GetField(std::string_view S, int Index);
// The last N characters of S when S is longer, otherwise S padded on the left with blanks to N.
std::string AlignRight(std::string_view S, int N);

// The ten-digit time stamp DDMMYYhhmm (seconds dropped, no time-zone conversion).
std::string DateTimeToEMI(TDateTime DT);
// The date-time of DDMMYYhhmm or DDMMYYhhmmss, years 2000..2099. The date and the time of day fail
// independently (an invalid part counts as 0); never raises.
TDateTime EMIToDateTime(std::string_view S);

// The sum of the 8-bit codes of S modulo 256.
std::uint8_t CheckSum(std::string_view S);

// A numeric header field (TRN, LEN, OT) read the way TryStrToInt reads it; the usual plain decimal
// digits are read directly.
bool TryFieldToInt(std::string_view Field, int& Value);

// An address as the SMSC writes it, in the host's form: "00..." gives "+...", a number of 12 or
// more digits gives "+" in front, a short number of up to 6 digits gives "#" in front.
std::string FromSMSCAddress(std::string_view S);
// An address as the host writes it, in the SMSC's form: "#..." loses its marker, "+..." gets
// IntPrefix (the engine's SMT_INT_PREFIX) in place of the "+".
std::string ToSMSCAddress(std::string_view S, std::string_view IntPrefix);

// The body "TT/LLLLL/O/OT/Data/" without checksum; OR 0 gives "O", any other value "R".
std::string FrameBody(std::uint8_t OT, std::uint8_t TRN, int OR, std::string_view Data);
// STX + body + checksum + ETX, ready to write.
std::string BuildFrame(std::uint8_t OT, std::uint8_t TRN, int OR, std::string_view Data);
// Gives a frame of BuildFrame with a two-digit TRN (0 to 99) another one, TRN, and the checksum
// that goes with it: a frame can be built before its TRN is known.
void SetFrameTRN(std::string& Frame, std::uint8_t TRN);

// The data string of a body stripped of STX, ETX and checksum: fields 4 to the last joined with "/"
// ("A//12345:010407153045/"), empty leading fields kept so that every field keeps its index; the
// empty text when every data field is empty.
std::string DataString(std::string_view Body);
// Reads a stripped body: TRN (field 0) and OT (field 3) as numbers kept to 8 bits, aResult when
// field 2 is exactly "R", aData the data string. Raises EConvertError when TRN or OT is not a
// number; the outputs are then left untouched.
void ParseFrame(std::string_view Body, std::uint8_t& aOT, std::uint8_t& aTRN, bool& aResult,
                std::string& aData);
// Reads a stripped body into Frame (taking it over), with a result's verdict. Raises EConvertError
// when TRN or OT is not a number; Frame is then left untouched.
void ParseFrame(std::string Body, TEmiFrame& Frame);

} // namespace tavrel
