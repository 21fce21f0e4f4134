#include "emi/submit_fields.h"

#include <mutex>
#include <vector>

#include "emi/hex.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/field_check.h"
#include "emi/format.h"
#include "emi/text/concat_references.h"
#include "emi/text/originator.h"
#include "emi/text/text_error.h"
#include "emi/operation_fields.h"

namespace tavrel {

namespace {

// Field positions of operation 51 (and of 52/53, which share the layout).

// Concatenation references for every engine of the process: one table is enough to keep a
// recipient's consecutive long messages apart.
std::uint16_t NextReference(const std::string& Recipient, bool Reference16) {
  static std::mutex Lock;  // guards References
  static TConcatReferences References;
  std::lock_guard<std::mutex> Guard(Lock);
  return References.Next(Recipient, Reference16);
}

} // namespace

TSubmitMessage MakeSubmitMessage(const std::string& TargetNumber, const std::string& SourceNumber,
                                 const std::string& Msg, bool Binary, std::uint8_t MCLs, std::uint8_t PID,
                                 std::uint8_t NT, std::uint8_t RPI, TDateTime Validity) {
  TSubmitMessage message;
  message.TargetNumber = TargetNumber;
  message.SourceNumber = SourceNumber;
  message.Msg = Msg;
  message.Binary = Binary;
  message.MCLs = MCLs;
  message.PID = PID;
  message.NT = NT;
  message.RPI = RPI;
  message.Validity = Validity;
  return message;
}

std::vector<std::string> BuildSubmitDataParts(const TEMIClient& Engine, const TSubmitMessage& M) {
  std::vector<std::string> fields(op5x::Count);
  fields[op5x::AdC] = Engine.ToSMSCAddress(M.TargetNumber);
  CheckAddressField("recipient (AdC)", fields[op5x::AdC], true);
  if (!M.SourceNumber.empty()) {
    // The text layer writes a number as digits and a name packed in hexadecimal, so neither can
    // carry a separator; what it cannot write is refused naming the field.
    try {
      const TOriginatorFields o = EncodeOriginator(M.SourceNumber);
      fields[op5x::OAdC] = o.OAdC;
      fields[op5x::OTOA] = o.OTOA;
    } catch (const ETextError& e) {
      throw EEMIError(-1, std::string("The originator (OAdC) cannot be written: ") + e.what());
    }
  } else {
    fields[op5x::OAdC] = Engine.ToSMSCAddress(Engine.GetAdC());
    CheckNameField("originator (OAdC)", fields[op5x::OAdC]);
  }
  fields[op5x::NRq] = M.NT != 0 ? "1" : "0";
  fields[op5x::NT] = std::to_string(M.NT);
  if (M.Validity != 0) fields[op5x::VP] = DateTimeToEMI(Now() + M.Validity);
  // RPID: the PID in four digits (0000 to 0255).
  const int pid = M.PID;
  fields[op5x::RPID] = {'0', static_cast<char>('0' + pid / 100), static_cast<char>('0' + pid / 10 % 10),
                        static_cast<char>('0' + pid % 10)};
  if (M.MCLs != 255) fields[op5x::MCLs] = std::to_string(M.MCLs);
  if (M.RPI != 0) fields[op5x::RPI] = std::to_string(M.RPI);
  if (!M.EncodeText) {
    // MT 3: alphanumeric text; MT 4: transparent data, NB = its length in bits.
    fields[op5x::MT] = M.Binary ? "4" : "3";
    if (M.Binary) fields[op5x::NB] = std::to_string(M.Msg.size() * 8);
    fields[op5x::Msg] = StrToHex(M.Msg);
    return {JoinFields(fields)};
  }
  // A reference is used up only by a message that is split.
  const TSubmitText text =
      EncodeSubmitText(M.Msg, M.Text, [&] { return NextReference(fields[op5x::AdC], M.Text.Reference16); });
  std::vector<std::string> parts;
  for (const auto& p : text.Parts) {
    fields[op5x::MT] = p.MT;
    fields[op5x::NB] = p.NB;
    fields[op5x::Msg] = p.Msg;
    fields[op5x::XSer] = p.XSer;
    parts.push_back(JoinFields(fields));
  }
  return parts;
}

std::string BuildSubmitData(const TEMIClient& Engine, const TSubmitMessage& M) {
  std::vector<std::string> parts = BuildSubmitDataParts(Engine, M);
  if (parts.size() != 1)
    throw ETextError("The text needs " + std::to_string(parts.size()) + " parts and cannot be split here");
  return std::move(parts.front());
}

std::string_view AckSM(std::string_view AckData) {
  std::size_t from = 0;
  for (int field = 0; field < 2; ++field) {
    from = AckData.find('/', from);
    if (from == std::string_view::npos) return {};
    ++from;
  }
  const std::size_t end = AckData.find('/', from);
  return AckData.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

TDateTime SubmitAckTimeStamp(std::string_view AckData) {
  const std::string sm = GetField(AckData, 2);
  const std::size_t colon = sm.find(':');
  if (colon == std::string::npos) return 0;
  return EMIToDateTime(std::string_view(sm).substr(colon + 1));
}

} // namespace tavrel
