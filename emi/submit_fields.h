// The data of operation 51 (submit) as the engine fills it, and the time stamp of its positive
// answer. Shared by the one-at-a-time Submit and the windowed submitter, so the two never drift.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emi/text/submit_text.h"
#include "platform/datetime.h"

namespace tavrel {

class TEMIClient;

// One short message to submit. MCLs 255: no message class; RPI 0: no reply path; NT 0: no delivery
// notification; Validity 0: no validity period, else a period in days counted from now.
//
// SourceNumber: digits go out as they are; "+" and digits as an international number (OTOA 1139);
// anything else as an alphanumeric name (OTOA 5039, at most 11 GSM characters).
//
// EncodeText off: Msg's octets go out as they are, MT 3 (MT 4 when Binary), in one operation. On: Msg
// is UTF-8 text (the octets themselves for the binary encoding) and goes out as Text says: the GSM
// alphabet or UCS2 (auto), split into concatenated parts up to Text.MaxParts.
struct TSubmitMessage {
  std::string TargetNumber;
  std::string SourceNumber;  // empty: the engine's SMSC_ADC (or USER)
  std::string Msg;           // the text, or the binary data when Binary
  bool Binary = false;
  bool EncodeText = false;
  TTextOptions Text;         // Reference is chosen per recipient by BuildSubmitDataParts
  std::uint8_t MCLs = 255;
  std::uint8_t PID = 0;
  std::uint8_t NT = 0;
  std::uint8_t RPI = 0;
  TDateTime Validity = 0;
};

// The message of the classic Submit call: text or data sent as it stands (no text encoding).
TSubmitMessage MakeSubmitMessage(const std::string& TargetNumber, const std::string& SourceNumber,
                                 const std::string& Msg, bool Binary, std::uint8_t MCLs, std::uint8_t PID,
                                 std::uint8_t NT, std::uint8_t RPI, TDateTime Validity);

// The 33 fields of operation 51 joined with "/", one string per part: addresses through the engine's
// SMT_INT_PREFIX, the originator defaulting to its SMSC_ADC or USER, a split message's parts sharing
// a concatenation reference that rotates per recipient. Reads the engine's parameters (any thread).
// Raises ETextError for a sender or a text that cannot go out (see MapSubmitText), and EEMIError
// naming the field when an address is not one (see field_check.h).
std::vector<std::string> BuildSubmitDataParts(const TEMIClient& Engine, const TSubmitMessage& Message);
// The same for a message that must go out as one operation: also raises ETextError when it needs more.
std::string BuildSubmitData(const TEMIClient& Engine, const TSubmitMessage& Message);

// The SMSC time stamp of a positive answer's data "A/MVP/SM/", SM being "<recipient>:<DDMMYYhhmmss>";
// 0 when SM holds no ":".
TDateTime SubmitAckTimeStamp(std::string_view AckData);
// SM, the third field of a positive answer "A/MVP/SM/...": "<recipient>:<time stamp>" (some SMSCs
// leave it empty). A view into AckData.
std::string_view AckSM(std::string_view AckData);

} // namespace tavrel
