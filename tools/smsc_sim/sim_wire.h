// The SMSC side of the EMI wire as pure text: the answers the simulator gives, the operations it
// originates and the log form of a frame. No state and no I/O.
//
// Data fields are numbered from 0 (frame field 4). Operations 30, 51, 52 and 53 keep AdC at 0, OAdC
// at 1 and NRq at 3; 52 and 53 have the 33 fields of 51 (SCTS 14, Dst 15, Rsn 16, DSCTS 17, MT 18,
// NB 19, Msg 20).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {

// The SMSC time stamp with seconds, DDMMYYhhmmss, of a local date-time.
std::string SimTimeStamp(TDateTime DT);

// Data of a positive result of 31 and 60: ACK and an empty SM.
std::string SimAckData();
// Data of a positive result of 30 and 51: ACK, empty MVP, SM = recipient ":" time stamp.
std::string SimSubmitAckData(std::string_view AdC, std::string_view Stamp);
// Data of a negative result: NAK, the two-digit error code, empty SM.
std::string SimNakData(int Code);

// Field I of a frame text (STX and ETX removed), counting data fields from 0.
std::string SimDataField(std::string_view Text, int I);

// True when the login's OAdC names a user and its PWD (hexadecimal) is that user's password.
bool SimLoginMatches(std::string_view Text, const std::vector<TSimUser>& Users);

// Data of a 52 delivering a message. MsgHex is already hexadecimal; Binary gives MT 4 with NB.
std::string SimDeliverData(std::string_view AdC, std::string_view OAdC, std::string_view MsgHex,
                           bool Binary, std::string_view Stamp);
// Data of a 53 about a message from Sender to Recipient accepted at SubmitStamp.
std::string SimNotificationData(std::string_view Sender, std::string_view Recipient,
                                std::string_view SubmitStamp, int Status, int Reason,
                                std::string_view DeliveryStamp);

// A frame as the log shows it: a login's password fields (60, 61) masked, with the LEN and
// checksum of the masked text, so that nothing tells the password's length; bytes outside printable
// ASCII written as <STX>, <ETX> or \xHH, so a client cannot write control sequences to a terminal.
std::string SimLogText(std::string_view Text);

// The wire bytes of a frame after a deliberate corruption (Frame is STX..ETX).
std::string SimCorruptCheckSum(std::string_view Frame);
std::string SimCorruptLength(std::string_view Frame);
// Bytes outside any frame, one ETX among them, to send before a frame.
std::string SimJunk();

} // namespace tavrel
