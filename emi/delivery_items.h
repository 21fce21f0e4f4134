// What the SMSC delivers: a short message (operation 52) or a delivery notification (operation 53),
// decoded from the data string of the incoming operation. Data fields are numbered from 0 (frame
// field 4) and sit where operation 51 has them: AdC 0, OAdC 1, VP 12, RPID 13, SCTS 14, Dst 15,
// Rsn 16, DSCTS 17, MT 18, Msg 20, MCLs 24, RPI 25.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "emi/text/dcs.h"
#include "platform/datetime.h"

namespace tavrel {

struct TRetrieveDeliverySMItem {
  std::string TargetNumber;  // AdC, host form
  std::string SourceNumber;  // OAdC, host form; with OTOA 5039 the sender's name in UTF-8
  std::string Msg;           // the text decoded from hexadecimal (raw bytes when Bin)
  std::string Text;          // Msg as text in UTF-8: MT 3 in the GSM alphabet, MT 4 by its DCS (UCS2);
                             // the raw bytes when Encoding is binary
  TTextEncoding Encoding = TTextEncoding::Gsm;
  std::string Udh;           // the user data header from XSer (with its UDHL octet); "" for none
  bool AlphanumericSender = false;
  TDateTime SCTS = 0;
  bool Bin = false;          // MT is "4": transparent data
  std::uint8_t PID = 0, MCLs = 0, RPI = 0;
  TDateTime VP = 0;
};

struct TRetrieveDeliveryNotificationItem {
  std::string TargetNumber;  // OAdC: the recipient of the message the notification is about
  std::string SourceNumber;  // AdC: the SMT address, the sender of that message
  std::string Msg;           // as received, still hexadecimal
  TDateTime SCTS = 0;
  std::uint8_t PID = 0, Status = 0, ReasonCode = 0;
  TDateTime DSCTS = 0;
};

// Each raises EConvertError on a numeric field that is not a number (and, for a 52, on a message
// text that is not hexadecimal); no item is returned then.
std::unique_ptr<TRetrieveDeliverySMItem> DecodeDeliverySM(std::string_view aData);
std::unique_ptr<TRetrieveDeliveryNotificationItem> DecodeDeliveryNotification(std::string_view aData);

} // namespace tavrel
