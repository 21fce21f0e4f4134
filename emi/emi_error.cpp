#include "emi/emi_error.h"

#include "platform/string_table.h"

namespace tavrel {

namespace {

// Texts are read as into a 256-character buffer with its terminator.
constexpr std::size_t MaxTextLength = 255;

// NAK error codes have two digits. The table's identifiers above 8099 hold delivery-failure reason
// texts (and far above, engine messages), which must not pass for the text of a NAK code.
constexpr int MaxNakCode = 99;

} // namespace

std::string EMIErrorText(int Code) {
  std::string Text;
  if (Code >= 0 && Code <= MaxNakCode) Text = LoadResString(SEMIErrorBase + Code);
  if (Text.empty()) {
    // The number is put in by hand rather than by handing a table text to printf as its format.
    Text = LoadResString(SEMIUnknownError);
    const std::size_t At = Text.find("%d");
    if (At != std::string::npos) Text.replace(At, 2, std::to_string(Code));
  }
  if (Text.size() > MaxTextLength) Text.resize(MaxTextLength);
  return Text;
}

void RaiseEMIError(int Code, const std::string& Message) { throw EEMIError(Code, Message); }

} // namespace tavrel
