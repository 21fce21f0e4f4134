/*
 * Builds a fresh item from the data string of an incoming operation, looking each field up by
 * position and converting it on its own. A short message also gets a second pass over the whole
 * string, which supplies the readable text and may replace the sender. An exception from a
 * conversion frees the half-filled item.
 */
#include "emi/delivery_items.h"

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/text/incoming_text.h"
#include "platform/exceptions.h"
#include "platform/string_list.h"
#include "emi/operation_fields.h"

namespace tavrel {

namespace {


// A numeric field: "0" followed by the field, read as a decimal number (so an empty field gives 0),
// kept to 8 bits.
std::uint8_t NumberField(std::string_view aData, int Index) {
  const std::string Text = "0" + GetField(aData, Index);
  // Checked with the zero already in front, so a sign is refused too: "-1" becomes "0-1" and
  // raises.
  for (char C : Text)
    if (C < '0' || C > '9') throw EConvertError("'" + Text + "' is not a valid integer value");
  // Larger values wrap instead of raising: 300 becomes 44.
  return static_cast<std::uint8_t>(StrToInt(Text));
}

} // namespace

std::unique_ptr<TRetrieveDeliverySMItem> DecodeDeliverySM(std::string_view aData) {
  auto Item = std::make_unique<TRetrieveDeliverySMItem>();
  Item->TargetNumber = FromSMSCAddress(GetField(aData, op5x::AdC));
  Item->SourceNumber = FromSMSCAddress(GetField(aData, op5x::OAdC));
  Item->Msg = HexToStr(GetField(aData, op5x::Msg));
  const TIncomingMessage Text = DecodeIncomingMessage(aData);
  // Must follow the SourceNumber assignment above, which would otherwise overwrite the name.
  if (Text.AlphanumericSender) Item->SourceNumber = Text.Sender;
  Item->AlphanumericSender = Text.AlphanumericSender;
  Item->Text = Text.Text.Text;
  Item->Encoding = Text.Text.Encoding;
  Item->Udh = Text.Text.Udh;
  Item->SCTS = EMIToDateTime(GetField(aData, op5x::SCTS));
  // An exact text match: "04" or an empty field gives false.
  Item->Bin = GetField(aData, op5x::MT) == "4";
  Item->PID = NumberField(aData, op5x::RPID);
  Item->MCLs = NumberField(aData, op5x::MCLs);
  Item->RPI = NumberField(aData, op5x::RPI);
  Item->VP = EMIToDateTime(GetField(aData, op5x::VP));
  return Item;
}

std::unique_ptr<TRetrieveDeliveryNotificationItem> DecodeDeliveryNotification(std::string_view aData) {
  auto Item = std::make_unique<TRetrieveDeliveryNotificationItem>();
  Item->TargetNumber = FromSMSCAddress(GetField(aData, op5x::OAdC));
  Item->SourceNumber = FromSMSCAddress(GetField(aData, op5x::AdC));
  // Not passed through HexToStr, so malformed hexadecimal here does not raise.
  Item->Msg = GetField(aData, op5x::Msg);
  Item->SCTS = EMIToDateTime(GetField(aData, op5x::SCTS));
  Item->PID = NumberField(aData, op5x::RPID);
  Item->Status = NumberField(aData, op5x::Dst);
  Item->ReasonCode = NumberField(aData, op5x::Rsn);
  Item->DSCTS = EMIToDateTime(GetField(aData, op5x::DSCTS));
  return Item;
}

} // namespace tavrel
