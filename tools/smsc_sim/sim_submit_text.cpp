/*
 * Turns the data of each submit into log lines and a bounded list of decoded messages.
 * SimSubmitTextLines picks the valid incoming 51s and cuts off their header, Read decodes the
 * rest, and a single message goes straight to Complete while a part goes through the reassembler
 * until its set comes back. Complete builds the log line and stores the message, so the list and
 * the log agree.
 */
#include "tools/smsc_sim/sim_submit_text.h"

#include "emi/hex.h"
#include "emi/text/unicode.h"
#include "emi/text/visible_text.h"

namespace tavrel {

namespace {

std::string Quoted(const std::string& S) { return "\"" + TSimSubmitTexts::ForLog(S) + "\""; }

// Binary text holds raw octets and is counted by bytes; the others are counted by code points, so
// two Cyrillic letters are 4 octets but 2 characters.
std::size_t Characters(const TSimSubmitText& T) {
  return T.Encoding == "binary" ? T.Text.size() : Utf8ToCodePoints(T.Text).size();
}

} // namespace

// What a client wrote is shown, never obeyed, by the same escaping the client side uses.
std::string TSimSubmitTexts::ForLog(std::string_view Utf8) { return VisibleText(Utf8); }

std::string TSimSubmitTexts::Complete(const TSet& Set) {
  TSimSubmitText T;
  // The caller holds FLock and Set has at least one part. Recipient, sender and encoding come from
  // the first part; for an incomplete set T.Parts is still the announced total, not the number
  // received.
  const TPart& First = Set.Parts.front();
  T.Connection = First.Connection;
  T.Recipient = First.Message.Recipient;
  T.Sender = First.Message.Sender;
  T.Encoding = EncodingName(First.Message.Text.Encoding);
  for (const auto& P : Set.Parts) T.Text += P.Message.Text.Text;
  T.Parts = First.Message.Text.Concatenated ? First.Message.Text.Concat.Total : 1;
  T.Complete = Set.Complete;
  std::string Line = std::string(Set.Complete ? "text" : "incomplete text") + " from " + Quoted(T.Sender) +
                     " to " + ForLog(T.Recipient) + " (" + T.Encoding + ", ";
  if (Set.Complete) Line += std::to_string(T.Parts) + (T.Parts == 1 ? " part, " : " parts, ");
  else Line += std::to_string(Set.Parts.size()) + " of " + std::to_string(T.Parts) + " parts, ";
  Line += std::to_string(Characters(T)) + (T.Encoding == "binary" ? " octets" : " characters") + ") utf8=" +
          StrToHex(T.Text) + ": " + (T.Encoding == "binary" ? StrToHex(T.Text) : ForLog(T.Text));
  FTexts.push_back(std::move(T));
  if (FTexts.size() > MaxTexts) FTexts.pop_front();
  return Line;
}

std::vector<std::string> TSimSubmitTexts::Read(int Connection, std::string_view Data, std::uint64_t NowMs) {
  TPart P{Connection, DecodeIncomingMessage(Data)};
  std::vector<std::string> Lines;
  std::lock_guard<std::mutex> Guard(FLock);
  // Expired sets are taken out before the new part is offered, so that a late part does not
  // complete a message already past its time.
  for (const auto& S : FParts.Expire(NowMs)) Lines.push_back(Complete(S));
  if (!P.Message.Text.Valid) Lines.push_back("text fields not readable: shown as they came");
  if (!P.Message.Text.Concatenated) {
    TSet S;
    S.Parts.push_back(std::move(P));
    S.Complete = true;
    Lines.push_back(Complete(S));
    return Lines;
  }
  const TConcatInfo C = P.Message.Text.Concat;
  Lines.push_back("part " + std::to_string(C.Sequence) + "/" + std::to_string(C.Total) + " ref " +
                  std::to_string(C.Reference) + " from " + Quoted(P.Message.Sender) + " to " +
                  ForLog(P.Message.Recipient) + " (" + EncodingName(P.Message.Text.Encoding) + ")");
  // The connection is in the key so that two clients using the same reference do not get their
  // parts mixed. Key and C are copied out first because the Offer call moves P away.
  const std::string Key = std::to_string(Connection) + "\n" + P.Message.Sender + "\n" + P.Message.Recipient;
  bool Duplicate = false;
  for (const auto& S : FParts.Offer(Key, C, std::move(P), NowMs, &Duplicate)) Lines.push_back(Complete(S));
  if (Duplicate) Lines.push_back("part already received: dropped");
  return Lines;
}

std::vector<std::string> TSimSubmitTexts::Flush() {
  std::vector<std::string> Lines;
  std::lock_guard<std::mutex> Guard(FLock);
  for (const auto& S : FParts.Flush()) Lines.push_back(Complete(S));
  return Lines;
}

std::vector<TSimSubmitText> TSimSubmitTexts::Texts() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return {FTexts.begin(), FTexts.end()};
}

} // namespace tavrel

#include <chrono>

#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {

std::vector<std::string> SimSubmitTextLines(TSimSubmitTexts& Texts, const TSimFrame& F) {
  if (!F.Incoming || F.Result || !F.Valid || F.OT != 51) return {};
  // The data from AdC on: the four header fields dropped (the checksum stays last, past XSer).
  std::size_t At = 0;
  // Each round steps past one slash: in "00/00123/O/51/..." At becomes 3, 9, 11 and 14, where AdC
  // begins.
  for (int I = 0; I < 4 && At != std::string::npos; ++I) {
    At = F.Text.find('/', At);
    if (At != std::string::npos) ++At;
  }
  if (At == std::string::npos) return {};
  const auto Now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return Texts.Read(F.Connection, std::string_view(F.Text).substr(At), static_cast<std::uint64_t>(Now.count()));
}

} // namespace tavrel
