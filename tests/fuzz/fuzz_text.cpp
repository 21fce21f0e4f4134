// Fuzz target: the text layer's readers of what an SMSC (or a client) sends. The input is read as
// the data string of a 52 (MT, message, XSer, OAdC with OTOA), as an XSer field on its own, as a user
// data header, as an originator, as UTF-8 and as UTF-16; the parts it decodes to go through the
// reassembler with a small cap.
//
// What must hold: no crash and no sanitizer report; nothing raises; an XSer that parses builds back to
// the same text (upper case); a header that holds a concatenation element is well formed and its
// sequence lies in 1..total; the decoded text is valid UTF-8 (re-encoding it changes nothing) unless it
// is binary, and so is an alphanumeric sender that unpacks; the reassembler never holds more sets than its cap and hands over every part it kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "emi/text/concat_reassembler.h"
#include "emi/text/incoming_text.h"
#include "emi/text/originator.h"
#include "emi/text/udh.h"
#include "emi/text/unicode.h"
#include "emi/text/xser.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Upper(std::string_view S) {
  std::string U(S);
  for (char& C : U)
    if (C >= 'a' && C <= 'f') C = static_cast<char>(C - 'a' + 'A');
  return U;
}

bool ValidUtf8(const std::string& S) { return CodePointsToUtf8(Utf8ToCodePoints(S)) == S; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view In(reinterpret_cast<const char*>(data), size);

  const TIncomingMessage M = DecodeIncomingMessage(In);
  if (M.Text.Encoding != TTextEncoding::Binary) Check(ValidUtf8(M.Text.Text));
  if (M.Text.Concatenated) {
    Check(UdhWellFormed(M.Text.Udh));
    Check(M.Text.Concat.Sequence >= 1 && M.Text.Concat.Sequence <= M.Text.Concat.Total);
  }

  std::vector<TXSerItem> Items;
  if (ParseXSer(In, Items)) Check(BuildXSer(Items) == Upper(In));
  const TXSerText X = ReadXSerText(In);
  if (X.Valid) Check(X.Udh.size() <= 255);

  TConcatInfo C;
  if (FindConcat(In, C)) Check(UdhWellFormed(In) && C.Sequence >= 1 && C.Sequence <= C.Total);

  // An originator that unpacks is UTF-8; one that does not comes back as it was.
  const std::string Sender = DecodeOriginator(In, "5039");
  if (Sender != In) Check(ValidUtf8(Sender));
  Check(ValidUtf8(CodePointsToUtf8(Utf16BEToCodePoints(In))));
  Check(ValidUtf8(CodePointsToUtf8(Utf8ToCodePoints(In))));

  // Parts made from every 4 octets of the input: key, reference, total, sequence.
  TReassemblyLimits L;
  L.MaxOpenSets = 4;
  L.TimeoutMs = 50;
  TConcatReassembler<std::size_t> R(L);
  std::size_t Offered = 0, Out = 0;
  for (std::size_t I = 0; I + 4 <= size; I += 4) {
    TConcatInfo P{static_cast<std::uint16_t>(data[I + 1] & 0x3), static_cast<std::uint8_t>(data[I + 2] % 5),
                  static_cast<std::uint8_t>(data[I + 3] % 5), (data[I] & 0x80) != 0};
    if (P.Total == 0 || P.Sequence == 0 || P.Sequence > P.Total) continue;
    bool Dup = false;
    for (const auto& S : R.Offer(std::string(1, static_cast<char>(data[I] & 0x3)), P, I, I, &Dup)) Out += S.Parts.size();
    if (!Dup) ++Offered;
    for (const auto& S : R.Expire(I)) Out += S.Parts.size();
    Check(R.OpenSets() <= L.MaxOpenSets);
  }
  for (const auto& S : R.Flush()) Out += S.Parts.size();
  Check(Out == Offered);
  return 0;
}
