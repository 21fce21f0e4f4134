// What a text and a sender become in operation 51: for each part, the fields MT (18), NB (19),
// AMsg/TMsg (20), OTOA (28), XSer (30) and OAdC (1). The engine copies them into its field list; the
// simulator and the tests compare them. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "emi/text/originator.h"
#include "emi/text/submit_text.h"

namespace tavrel {

struct TSubmitTextFields {
  std::string OAdC;  // "" when the sender is empty: the caller's default applies
  std::string OTOA;
  std::string MT;
  std::string NB;
  std::string Msg;
  std::string XSer;
};

struct TSubmitTextMapping {
  TTextEncoding Encoding = TTextEncoding::Gsm;
  bool Lossless = true;
  std::size_t Units = 0;
  std::vector<TSubmitTextFields> Parts;  // one per operation 51, in order
};

// Raises ETextError for a sender that cannot be written (see EncodeOriginator) or a text that
// needs too many parts (see EncodeSubmitText).
TSubmitTextMapping MapSubmitText(std::string_view Text, std::string_view Sender, const TTextOptions& Options);

} // namespace tavrel
