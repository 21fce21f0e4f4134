// The data of operation 51 (submit) as the engine fills it, and the time stamp of its positive
// answer. Shared by the one-at-a-time Submit and the windowed submitter, so the two never drift.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace tavrel {

class TEMIClient;

// One short message to submit. MCLs 255: no message class; RPI 0: no reply path; NT 0: no delivery
// notification; Validity 0: no validity period, else a period in days counted from now.
struct TSubmitMessage {
  std::string TargetNumber;
  std::string SourceNumber;  // empty: the engine's SMSC_ADC (or USER)
  std::string Msg;           // the text, or the binary data when Binary
  bool Binary = false;
  std::uint8_t MCLs = 255;
  std::uint8_t PID = 0;
  std::uint8_t NT = 0;
  std::uint8_t RPI = 0;
  TDateTime Validity = 0;
};

// The 33 fields of operation 51 joined with "/": addresses through the engine's SMT_INT_PREFIX, the
// originator defaulting to its SMSC_ADC or USER. Reads the engine's parameters (any thread). Raises
// EEMIError naming the field when an address is not one (see field_check.h).
std::string BuildSubmitData(const TEMIClient& Engine, const TSubmitMessage& Message);

// The SMSC time stamp of a positive answer's data "A/MVP/SM/", SM being "<recipient>:<DDMMYYhhmmss>";
// 0 when SM holds no ":".
TDateTime SubmitAckTimeStamp(std::string_view AckData);

} // namespace tavrel
