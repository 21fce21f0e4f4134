// Submission of a short message: operation 51.
#include <cstdio>

#include "emi/emi_client.h"
#include "emi/format.h"
#include "connection/hex.h"

namespace tavrel {

namespace {

constexpr std::uint8_t kOpSubmit = 51;

// Field positions of operation 51 (and of 52/53, which share the layout).
enum TSubmitField {
  fAdC = 0, fOAdC = 1, fNRq = 3, fNT = 5, fVP = 12, fRPID = 13, fMT = 18, fNB = 19, fMsg = 20,
  fMCLs = 24, fRPI = 25, kSubmitFields = 33
};

} // namespace

TDateTime TEMIClient::Submit(const std::string& TargetNumber, const std::string& SourceNumber,
                             const std::string& Msg, bool Binary, std::uint8_t MCLs, std::uint8_t PID,
                             std::uint8_t NT, std::uint8_t RPI, TDateTime Validity) {
  CheckActive();

  std::vector<std::string> fields(kSubmitFields);
  fields[fAdC] = ToSMSCAddress(TargetNumber);
  fields[fOAdC] = !SourceNumber.empty() ? SourceNumber : ToSMSCAddress(GetAdC());
  fields[fNRq] = NT != 0 ? "1" : "0";
  fields[fNT] = std::to_string(NT);
  if (Validity != 0) fields[fVP] = DateTimeToEMI(Now() + Validity);
  char rpid[8];
  std::snprintf(rpid, sizeof rpid, "%.4d", static_cast<int>(PID));
  fields[fRPID] = rpid;
  // MT 3: alphanumeric text; MT 4: transparent data, NB = its length in bits.
  fields[fMT] = Binary ? "4" : "3";
  if (Binary) fields[fNB] = std::to_string(Msg.size() * 8);
  fields[fMsg] = StrToHex(Msg);
  if (MCLs != 255) fields[fMCLs] = std::to_string(MCLs);
  if (RPI != 0) fields[fRPI] = std::to_string(RPI);

  std::string answer;
  SendCommand(kOpSubmit, 0, JoinFields(fields), answer, 0);
  CheckError();

  // The ACK's data is "A/MVP/SM/"; SM is "<recipient>:<DDMMYYhhmmss>".
  const std::string sm = GetField(answer, 2);
  const std::size_t colon = sm.find(':');
  if (colon == std::string::npos) return 0;
  return EMIToDateTime(std::string_view(sm).substr(colon + 1));
}

} // namespace tavrel
