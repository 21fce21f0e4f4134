// Submission of a short message: operation 51, one at a time through the transaction.
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/operation_fields.h"
#include "emi/operations.h"
#include "emi/submit_fields.h"

namespace tavrel {

TDateTime TEMIClient::Submit(const std::string& TargetNumber, const std::string& SourceNumber,
                             const std::string& Msg, bool Binary, std::uint8_t MCLs, std::uint8_t PID,
                             std::uint8_t NT, std::uint8_t RPI, TDateTime Validity) {
  CheckActive();

  // EncodeText stays false here, so BuildSubmitData yields exactly one part and uses up no
  // concatenation reference.
  const TSubmitMessage message = MakeSubmitMessage(TargetNumber, SourceNumber, Msg, Binary, MCLs, PID, NT, RPI, Validity);

  return SubmitData(BuildSubmitData(*this, message));
}

TDateTime TEMIClient::SubmitData(const std::string& Data) {
  CheckActive();
  // The recipient is read back from the joined data, so it is the address as sent, after
  // ToSMSCAddress.
  const TCommandOutcome outcome = RunCommand(kOpSubmit, 0, Data, 0, GetField(Data, op5x::AdC));
  // Stored before CheckOutcome, so the code is already in place if that throws.
  FNakError.store(outcome.NakError);
  CheckOutcome(outcome);
  return SubmitAckTimeStamp(outcome.Data);
}

} // namespace tavrel
