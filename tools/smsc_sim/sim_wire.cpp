#include "tools/smsc_sim/sim_wire.h"

#include <cstdio>

#include "emi/hex.h"
#include "emi/format.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr int OperationFieldCount = 33;  // 51, 52, 53
constexpr int DataBase = 4;               // frame field of data field 0
constexpr int FieldOT = 3;
constexpr int LoginPWD = 4;               // data fields of 60 and 61
constexpr int LoginNPWD = 5;
// What the log shows for a password, whatever its length.
constexpr const char* PasswordMask = "********";  // as the engine's own logs show it

std::string TwoDigits(int V) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%.2d", V);
  return Buf;
}

std::string HexByte(unsigned V) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "%02X", V & 0xFFu);
  return Buf;
}

} // namespace

std::string SimTimeStamp(TDateTime DT) {
  int Year, Month, Day, Hour, Minute, Second, MSec;
  DecodeDate(DT, Year, Month, Day);
  DecodeTime(DT, Hour, Minute, Second, MSec);
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.2d%.2d%.2d%.2d%.2d%.2d", Day, Month, Year % 100, Hour, Minute, Second);
  return Buf;
}

std::string SimAckData() { return JoinFields({"A", ""}); }

std::string SimSubmitAckData(std::string_view AdC, std::string_view Stamp) {
  return JoinFields({"A", "", std::string(AdC) + ":" + std::string(Stamp)});
}

std::string SimNakData(int Code) { return JoinFields({"N", TwoDigits(Code), ""}); }

std::string SimDataField(std::string_view Text, int I) { return GetField(Text, DataBase + I); }

bool SimLoginMatches(std::string_view Text, const std::vector<TSimUser>& Users) {
  const std::string User = SimDataField(Text, 0);
  std::string Password;
  try {
    Password = HexToStr(SimDataField(Text, LoginPWD));
  } catch (const EConvertError&) {
    return false;
  }
  for (const auto& U : Users)
    if (U.User == User && U.Password == Password) return true;
  return false;
}

std::string SimDeliverData(std::string_view AdC, std::string_view OAdC, std::string_view MsgHex,
                           bool Binary, std::string_view Stamp) {
  std::vector<std::string> F(OperationFieldCount);
  F[0] = AdC;
  F[1] = OAdC;
  F[14] = Stamp;
  F[18] = Binary ? "4" : "3";
  if (Binary) F[19] = std::to_string(MsgHex.size() / 2 * 8);
  F[20] = MsgHex;
  return JoinFields(F);
}

std::string SimNotificationData(std::string_view Sender, std::string_view Recipient,
                                std::string_view SubmitStamp, int Status, int Reason,
                                std::string_view DeliveryStamp) {
  const char* Outcome = Status == 0   ? "has been delivered on"
                        : Status == 1 ? "has been buffered on"
                                      : "could not be delivered on";
  const std::string Text = "Message for " + std::string(Recipient) + ", with identification " +
                           std::string(SubmitStamp) + " " + Outcome + " " + std::string(DeliveryStamp);
  char Rsn[16];
  std::snprintf(Rsn, sizeof Rsn, "%.3d", Reason);
  std::vector<std::string> F(OperationFieldCount);
  // A notification goes back to the sender: AdC is the submit's originator, OAdC its recipient.
  F[0] = Sender;
  F[1] = Recipient;
  F[14] = SubmitStamp;
  F[15] = std::to_string(Status);
  F[16] = Rsn;
  F[17] = DeliveryStamp;
  F[18] = "3";
  F[20] = StrToHex(Text);
  return JoinFields(F);
}

std::string SimLogText(std::string_view Text) {
  std::string Masked(Text);
  const std::string OT = GetField(Text, FieldOT);
  if (GetField(Text, 2) == "O" && (OT == "60" || OT == "61")) {
    // Rebuild field by field so only the password fields change.
    std::vector<std::string> Fields;
    const int Count = FieldCount(Text);
    for (int I = 0; I < Count; ++I) Fields.push_back(GetField(Text, I));
    bool Changed = false;
    // The last field is the checksum; a password field never is.
    for (int I : {DataBase + LoginPWD, DataBase + LoginNPWD})
      if (I < Count - 1 && !Fields[I].empty()) {
        Fields[I] = PasswordMask;
        Changed = true;
      }
    if (Changed) {
      // LEN and checksum made anew for the masked text: the received ones would tell the
      // password's length (and a consistent frame is what the reader expects to see).
      char Len[16];
      Fields.back().clear();
      Fields[1] = "00000";
      std::snprintf(Len, sizeof Len, "%.5d", static_cast<int>(JoinFields(Fields).size() + 2));
      Fields[1] = Len;
      Fields.back() = HexByte(CheckSum(JoinFields(Fields)));
      Masked = JoinFields(Fields);
    }
  }
  std::string Out;
  Out.reserve(Masked.size());
  for (unsigned char C : Masked) {
    if (C == 0x02) Out += "<STX>";
    else if (C == 0x03) Out += "<ETX>";
    else if (C < 0x20 || C >= 0x7F) Out += "\\x" + HexByte(C);
    else Out += static_cast<char>(C);
  }
  return Out;
}

std::string SimCorruptCheckSum(std::string_view Frame) {
  std::string Out(Frame);
  if (Out.size() < 4) return Out;
  const std::size_t At = Out.size() - 3;  // the two digits before ETX
  const unsigned Sum = static_cast<unsigned>(std::stoul(Out.substr(At, 2), nullptr, 16));
  Out.replace(At, 2, HexByte(Sum + 1));
  return Out;
}

std::string SimCorruptLength(std::string_view Frame) {
  // STX, "TT/", then five LEN digits; the checksum is made to match the altered text so that only
  // the length is wrong.
  if (Frame.size() < 1 + MinFrameLength + 1) return std::string(Frame);
  std::string Body(Frame.substr(1, Frame.size() - 4));
  char Len[16];
  std::snprintf(Len, sizeof Len, "%.5d", static_cast<int>(Frame.size() - 2 + 1));
  Body.replace(3, 5, Len);
  return std::string(1, STX) + Body + HexByte(CheckSum(Body)) + std::string(1, ETX);
}

std::string SimJunk() { return std::string("junk") + ETX + "\r\n"; }

} // namespace tavrel
