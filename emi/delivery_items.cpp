#include "emi/delivery_items.h"

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/text/incoming_text.h"
#include "platform/exceptions.h"
#include "platform/string_list.h"

namespace tavrel {

namespace {

// Data field positions (0 = the first data field).
enum : int {
  FieldAdC = 0,
  FieldOAdC = 1,
  FieldVP = 12,
  FieldRPID = 13,
  FieldSCTS = 14,
  FieldDst = 15,
  FieldRsn = 16,
  FieldDSCTS = 17,
  FieldMT = 18,
  FieldMsg = 20,
  FieldMCLs = 24,
  FieldRPI = 25,
};

// A numeric field: "0" followed by the field, read as a decimal number (so an empty field gives 0),
// kept to 8 bits.
std::uint8_t NumberField(std::string_view aData, int Index) {
  const std::string Text = "0" + GetField(aData, Index);
  for (char C : Text)
    if (C < '0' || C > '9') throw EConvertError("'" + Text + "' is not a valid integer value");
  return static_cast<std::uint8_t>(StrToInt(Text));
}

} // namespace

std::unique_ptr<TRetrieveDeliverySMItem> DecodeDeliverySM(std::string_view aData) {
  auto Item = std::make_unique<TRetrieveDeliverySMItem>();
  Item->TargetNumber = FromSMSCAddress(GetField(aData, FieldAdC));
  Item->SourceNumber = FromSMSCAddress(GetField(aData, FieldOAdC));
  Item->Msg = HexToStr(GetField(aData, FieldMsg));
  const TIncomingMessage Text = DecodeIncomingMessage(aData);
  if (Text.AlphanumericSender) Item->SourceNumber = Text.Sender;
  Item->AlphanumericSender = Text.AlphanumericSender;
  Item->Text = Text.Text.Text;
  Item->Encoding = Text.Text.Encoding;
  Item->Udh = Text.Text.Udh;
  Item->SCTS = EMIToDateTime(GetField(aData, FieldSCTS));
  Item->Bin = GetField(aData, FieldMT) == "4";
  Item->PID = NumberField(aData, FieldRPID);
  Item->MCLs = NumberField(aData, FieldMCLs);
  Item->RPI = NumberField(aData, FieldRPI);
  Item->VP = EMIToDateTime(GetField(aData, FieldVP));
  return Item;
}

std::unique_ptr<TRetrieveDeliveryNotificationItem> DecodeDeliveryNotification(std::string_view aData) {
  auto Item = std::make_unique<TRetrieveDeliveryNotificationItem>();
  Item->TargetNumber = FromSMSCAddress(GetField(aData, FieldOAdC));
  Item->SourceNumber = FromSMSCAddress(GetField(aData, FieldAdC));
  Item->Msg = GetField(aData, FieldMsg);
  Item->SCTS = EMIToDateTime(GetField(aData, FieldSCTS));
  Item->PID = NumberField(aData, FieldRPID);
  Item->Status = NumberField(aData, FieldDst);
  Item->ReasonCode = NumberField(aData, FieldRsn);
  Item->DSCTS = EMIToDateTime(GetField(aData, FieldDSCTS));
  return Item;
}

} // namespace tavrel
