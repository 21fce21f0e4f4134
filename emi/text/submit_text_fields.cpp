/*
 * Encodes the sender once and the text into its parts, then sets the same sender fields before
 * each part's own, whose strings are moved out of the temporary result.
 */
#include "emi/text/submit_text_fields.h"

namespace tavrel {

TSubmitTextMapping MapSubmitText(std::string_view Text, std::string_view Sender, const TTextOptions& Options) {
  const TOriginatorFields O = EncodeOriginator(Sender);
  TSubmitText T = EncodeSubmitText(Text, Options);
  TSubmitTextMapping M;
  M.Encoding = T.Encoding;
  M.Lossless = T.Lossless;
  M.Units = T.Units;
  M.Parts.reserve(T.Parts.size());
  for (auto& P : T.Parts)
    M.Parts.push_back({O.OAdC, O.OTOA, std::move(P.MT), std::move(P.NB), std::move(P.Msg), std::move(P.XSer)});
  return M;
}

} // namespace tavrel
