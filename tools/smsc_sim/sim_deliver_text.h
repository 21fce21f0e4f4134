// Deliveries (52) of a text as a handset user would send it: UTF-8 text in the GSM alphabet, UCS2,
// Latin-1 or binary, split into concatenated parts when long, from a numeric, international ("+")
// or alphanumeric sender. The scenario command:
//
//   deliver-text <AdC> <sender> <encoding>[,ref16][,reverse] <text...>
//
// encoding is auto, gsm, ucs2, latin1 or binary; ref16 uses 16-bit concatenation references; reverse
// sends the parts last first. Each part is its own 52 with its own TRN, acknowledged on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "emi/text/submit_text.h"

namespace tavrel {

class TSmscSimulator;

// The data strings of the 52s, one per part. Raises ETextError when the sender cannot be written.
std::vector<std::string> SimDeliverTextData(std::string_view AdC, std::string_view Sender, std::string_view Text,
                                            const TTextOptions& Options, std::string_view Stamp);

// Runs the command's arguments; returns the line to print ("sent 52 with TRN 03 04"). Raises
// Exception on a bad argument or when no client is connected.
std::string SimDeliverText(TSmscSimulator& Sim, std::string_view AdC, std::string_view Sender,
                           std::string_view Options, std::string_view Text);

} // namespace tavrel
