#include "emi/submit_fields.h"

#include <cstdio>
#include <vector>

#include "connection/hex.h"
#include "emi/emi_client.h"
#include "emi/field_check.h"
#include "emi/format.h"

namespace tavrel {

namespace {

// Field positions of operation 51 (and of 52/53, which share the layout).
enum TSubmitField {
  fAdC = 0, fOAdC = 1, fNRq = 3, fNT = 5, fVP = 12, fRPID = 13, fMT = 18, fNB = 19, fMsg = 20,
  fMCLs = 24, fRPI = 25, kSubmitFields = 33
};

} // namespace

std::string BuildSubmitData(const TEMIClient& Engine, const TSubmitMessage& M) {
  std::vector<std::string> fields(kSubmitFields);
  fields[fAdC] = Engine.ToSMSCAddress(M.TargetNumber);
  fields[fOAdC] = !M.SourceNumber.empty() ? M.SourceNumber : Engine.ToSMSCAddress(Engine.GetAdC());
  CheckAddressField("recipient (AdC)", fields[fAdC], true);
  CheckNameField("originator (OAdC)", fields[fOAdC]);
  fields[fNRq] = M.NT != 0 ? "1" : "0";
  fields[fNT] = std::to_string(M.NT);
  if (M.Validity != 0) fields[fVP] = DateTimeToEMI(Now() + M.Validity);
  char rpid[8];
  std::snprintf(rpid, sizeof rpid, "%.4d", static_cast<int>(M.PID));
  fields[fRPID] = rpid;
  // MT 3: alphanumeric text; MT 4: transparent data, NB = its length in bits.
  fields[fMT] = M.Binary ? "4" : "3";
  if (M.Binary) fields[fNB] = std::to_string(M.Msg.size() * 8);
  fields[fMsg] = StrToHex(M.Msg);
  if (M.MCLs != 255) fields[fMCLs] = std::to_string(M.MCLs);
  if (M.RPI != 0) fields[fRPI] = std::to_string(M.RPI);
  return JoinFields(fields);
}

TDateTime SubmitAckTimeStamp(std::string_view AckData) {
  const std::string sm = GetField(AckData, 2);
  const std::size_t colon = sm.find(':');
  if (colon == std::string::npos) return 0;
  return EMIToDateTime(std::string_view(sm).substr(colon + 1));
}

} // namespace tavrel
