/*
 * Turns one text into the data strings of one or more 52s and sends them through the simulator.
 * SimDeliverText parses the option words, takes a concatenation reference and has
 * SimDeliverTextData build every part before the first is sent, so a text that cannot be mapped
 * sends nothing.
 */
#include "tools/smsc_sim/sim_deliver_text.h"

#include <algorithm>
#include <atomic>

#include "emi/format.h"
#include "emi/text/submit_text_fields.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "tools/smsc_sim/sim_wire.h"
#include "tools/smsc_sim/smsc_simulator.h"
#include "emi/operation_fields.h"

namespace tavrel {

namespace {

// Field positions of 52, as in 51.

// References of the simulator's own long messages: one counter for every recipient is enough here.
std::atomic<unsigned> NextReference{1};

} // namespace

std::vector<std::string> SimDeliverTextData(std::string_view AdC, std::string_view Sender, std::string_view Text,
                                            const TTextOptions& Options, std::string_view Stamp) {
  const TSubmitTextMapping M = MapSubmitText(Text, Sender, Options);
  std::vector<std::string> Out;
  for (const auto& P : M.Parts) {
    // Fields not assigned below stay empty but keep their place in the joined string.
    std::vector<std::string> F(op5x::Count);
    F[op5x::AdC] = AdC;
    F[op5x::OAdC] = P.OAdC;
    F[op5x::SCTS] = Stamp;
    F[op5x::MT] = P.MT;
    F[op5x::NB] = P.NB;
    F[op5x::Msg] = P.Msg;
    F[op5x::OTOA] = P.OTOA;
    F[op5x::XSer] = P.XSer;
    Out.push_back(JoinFields(F));
  }
  return Out;
}

std::string SimDeliverText(TSmscSimulator& Sim, std::string_view AdC, std::string_view Sender,
                           std::string_view Options, std::string_view Text) {
  TTextOptions O;
  O.MaxParts = 255;
  bool Reverse = false;
  std::size_t At = 0;
  bool First = true;
  // The <= lets an empty option string through once, as an empty encoding word. For "gsm,ref16"
  // the words start at 0 and 4, and At = 10 ends the loop; a trailing comma yields an empty
  // option, which is refused.
  while (At <= Options.size()) {
    const std::size_t Comma = std::min(Options.find(',', At), Options.size());
    const std::string_view Word = Options.substr(At, Comma - At);
    if (First) {
      if (!ParseEncodingChoice(Word, O.Encoding))
        throw Exception("unknown encoding \"" + std::string(Word) + "\" (auto, gsm, ucs2, latin1, binary)");
    } else if (Word == "ref16") {
      O.Reference16 = true;
    } else if (Word == "reverse") {
      Reverse = true;
    } else {
      throw Exception("unknown option \"" + std::string(Word) + "\" (ref16, reverse)");
    }
    First = false;
    At = Comma + 1;
  }
  // The cast keeps the low 16 bits, so the reference after 65535 is 0.
  O.Reference = static_cast<std::uint16_t>(NextReference.fetch_add(1));
  std::vector<std::string> Parts = SimDeliverTextData(AdC, Sender, Text, O, SimTimeStamp(Now()));
  // Only the sending order changes; each part keeps the fields it was built with.
  if (Reverse) std::reverse(Parts.begin(), Parts.end());
  std::string Line = Parts.size() == 1 ? "sent 52 with TRN" : "sent " + std::to_string(Parts.size()) + " parts, 52s with TRN";
  for (const auto& D : Parts) Line += " " + std::to_string(Sim.SendDeliverData(D));
  return Line;
}

} // namespace tavrel
