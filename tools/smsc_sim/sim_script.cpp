/*
 * Runs a test scenario one line at a time against the simulator. Execute splits the line into
 * tokens, picks the command by its first word, checks the arguments and calls the matching
 * simulator method; results go to FOut and errors leave as exceptions. The frame waits share
 * FCursor, so each one looks only at frames after the last match, and the order of the script's
 * lines matters.
 */
#include "tools/smsc_sim/sim_script.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/string_list.h"
#include "tools/smsc_sim/sim_deliver_text.h"

namespace tavrel {

namespace {

constexpr std::uint32_t DefaultWaitMs = 30000;

struct TToken {
  std::string Text;
  // Lets RestAfter cut free text from the original line, so blanks inside a message survive.
  std::size_t End;  // position after the token in the line
};

std::vector<TToken> Tokens(const std::string& Line) {
  std::vector<TToken> Out;
  std::size_t I = 0;
  for (;;) {
    while (I < Line.size() && (Line[I] == ' ' || Line[I] == '\t')) ++I;
    if (I >= Line.size()) break;
    const std::size_t Begin = I;
    while (I < Line.size() && Line[I] != ' ' && Line[I] != '\t') ++I;
    Out.push_back({Line.substr(Begin, I - Begin), I});
  }
  return Out;
}

// The line after token Index, less the blanks that separate it.
std::string RestAfter(const std::string& Line, const std::vector<TToken>& T, std::size_t Index) {
  // T[Index] is not checked here: callers make sure of it with NeedArgs first.
  std::size_t From = T[Index].End;
  while (From < Line.size() && (Line[From] == ' ' || Line[From] == '\t')) ++From;
  return Line.substr(From);
}

// Refuses a missing, unreadable or negative argument, so a command whose only argument is a number
// needs no NeedArgs.
int Number(const std::vector<TToken>& T, std::size_t Index, const char* What) {
  int V;
  if (Index >= T.size() || !TryStrToInt(T[Index].Text, V) || V < 0)
    throw Exception(std::string("expected ") + What + " after \"" + T[0].Text + "\"");
  return V;
}

// The default applies only when the argument is absent; a malformed one raises.
std::uint32_t OptionalMs(const std::vector<TToken>& T, std::size_t Index) {
  return Index < T.size() ? static_cast<std::uint32_t>(Number(T, Index, "a time in ms")) : DefaultWaitMs;
}

// Count leaves out the command word, hence the + 1: "deliver" needs 3 arguments, so 4 tokens.
void NeedArgs(const std::vector<TToken>& T, std::size_t Count, const char* Usage) {
  if (T.size() < Count + 1) throw Exception(std::string("usage: ") + Usage);
}

bool OnOff(const std::vector<TToken>& T) {
  if (T.size() == 2 && T[1].Text == "on") return true;
  if (T.size() == 2 && T[1].Text == "off") return false;
  throw Exception("usage: " + T[0].Text + " on|off");
}

} // namespace

// Makes a single pass whose output is not read again. "\x41" becomes 4 * 16 + 1 = 65, the letter
// A, while "\\x41" becomes a backslash followed by x41. An incomplete escape such as "\x4" is
// copied as it stands.
std::string TSimScript::Unescape(const std::string& Text) {
  auto HexValue = [](char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  std::string Out;
  for (std::size_t I = 0; I < Text.size();) {
    if (Text.compare(I, 5, "<STX>") == 0) {
      Out += '\x02';
      I += 5;
    } else if (Text.compare(I, 5, "<ETX>") == 0) {
      Out += '\x03';
      I += 5;
    } else if (Text[I] == '\\' && I + 3 < Text.size() && Text[I + 1] == 'x' && HexValue(Text[I + 2]) >= 0 &&
               HexValue(Text[I + 3]) >= 0) {
      Out += static_cast<char>(HexValue(Text[I + 2]) * 16 + HexValue(Text[I + 3]));
      I += 4;
    } else if (Text[I] == '\\' && I + 1 < Text.size() && Text[I + 1] == '\\') {
      Out += '\\';
      I += 2;
    } else {
      Out += Text[I++];
    }
  }
  return Out;
}

// Frames passed over on the way to the match are used up as well: a later wait does not find them.
// On a time-out the cursor stays where it was.
void TSimScript::Wait(const std::function<bool(const TSimFrame&)>& Pred, std::uint32_t TimeoutMs,
                      const std::string& What) {
  const long Index = FSim.WaitForFrameFrom(FCursor, Pred, TimeoutMs);
  if (Index < 0) throw Exception("timed out waiting for " + What);
  // A match at index 7 makes the next wait start at 8, so one frame cannot satisfy two waits.
  FCursor = static_cast<std::size_t>(Index) + 1;
}

TSimScript::TStep TSimScript::Execute(const std::string& Line) {
  const auto T = Tokens(Line);
  // Tokens are never empty, so Text[0] exists. Only a # that starts the first word makes a
  // comment.
  if (T.empty() || T[0].Text[0] == '#') return TStep::Continue;
  const std::string& Cmd = T[0].Text;

  // Only tells the caller to end; nothing is stopped here.
  if (Cmd == "quit") return TStep::Quit;
  if (Cmd == "wait-connect") {
    // Does not touch FCursor, so frames that came in earlier remain for the next wait.
    if (!FSim.WaitForConnections(1, OptionalMs(T, 1))) throw Exception("timed out waiting for a client");
  } else if (Cmd == "wait-login") {
    // Looks at the simulator's own outgoing result, whereas wait and wait-ack look at what the
    // client sent.
    Wait([](const TSimFrame& F) { return !F.Incoming && F.Result && F.OT == 60 && F.Field(0) == "A"; },
         OptionalMs(T, 1), "an accepted login");
  } else if (Cmd == "wait" || Cmd == "wait-ack") {
    NeedArgs(T, 1, "wait|wait-ack <OT> [ms]");
    const int OT = Number(T, 1, "an operation type");
    const bool Result = Cmd == "wait-ack";
    // The two commands differ only in F.Result: wait matches an operation from the client,
    // wait-ack its result to one of the simulator's.
    Wait([OT, Result](const TSimFrame& F) { return F.Incoming && F.OT == OT && F.Result == Result; },
         OptionalMs(T, 2), (Result ? "a result for operation " : "operation ") + T[1].Text);
  } else if (Cmd == "deliver" || Cmd == "deliver-bin") {
    NeedArgs(T, 3, "deliver <AdC> <OAdC> <text> | deliver-bin <AdC> <OAdC> <hex>");
    // The text is everything after the second argument, inner and trailing blanks included, not
    // just the fourth token.
    const int TRN = FSim.SendDeliverSM(T[1].Text, T[2].Text, RestAfter(Line, T, 2), Cmd == "deliver-bin");
    FOut("sent 52 with TRN " + std::to_string(TRN));
  } else if (Cmd == "deliver-text") {
    NeedArgs(T, 4, "deliver-text <AdC> <sender> <auto|gsm|ucs2|latin1|binary>[,ref16][,reverse] <text>");
    FOut(SimDeliverText(FSim, T[1].Text, T[2].Text, T[3].Text, RestAfter(Line, T, 3)));
  } else if (Cmd == "keepalive") {
    FOut("sent keepalive 52 with TRN " + std::to_string(FSim.SendKeepAlive()));
  } else if (Cmd == "raw") {
    NeedArgs(T, 1, "raw <bytes>");
    FSim.SendRaw(Unescape(RestAfter(Line, T, 0)));
  } else if (Cmd == "nak") {
    NeedArgs(T, 2, "nak <recipient> <code|off>");
    FSim.NakRecipient(T[1].Text, T[2].Text == "off" ? 0 : Number(T, 2, "an error code"));
  } else if (Cmd == "throttle") {
    NeedArgs(T, 1, "throttle <every-nth|off> [code]");
    // "throttle 3" passes 3 with code 4, and "throttle off" passes 0.
    FSim.ThrottleSubmits(T[1].Text == "off" ? 0 : Number(T, 1, "a count"), T.size() > 2 ? Number(T, 2, "an error code") : 4);
  } else if (Cmd == "drop") {
    NeedArgs(T, 2, "drop <recipient> <count>");
    FSim.DropSubmits(T[1].Text, Number(T, 2, "a count"));
  } else if (Cmd == "reverse") {
    FSim.SetReverseAnswers(OnOff(T));
  } else if (Cmd == "silent") {
    FSim.SetSilent(OnOff(T));
  } else if (Cmd == "delay") {
    FSim.SetAnswerDelay(static_cast<std::uint32_t>(Number(T, 1, "a time in ms")));
  } else if (Cmd == "account-rate" || Cmd == "account-sessions") {
    NeedArgs(T, 1, "account-rate|account-sessions <n|off>");
    // The limits are set as a whole, so the current ones are read first and only one member is
    // changed; the others keep their values.
    TSimAccountLimits L = FSim.AccountLimits();
    const int N = T[1].Text == "off" ? 0 : Number(T, 1, "a number or off");
    (Cmd == "account-rate" ? L.Rate : L.Sessions) = N;
    FSim.SetAccountLimits(L);
  } else if (Cmd == "account-window") {
    NeedArgs(T, 1, "account-window <n|off> [nak|silent]");
    TSimAccountLimits L = FSim.AccountLimits();
    L.Window = T[1].Text == "off" ? 0 : Number(T, 1, "a number or off");
    if (T.size() > 2) {
      // Raised before SetAccountLimits, so a wrong word changes nothing. Without the word,
      // WindowSilent keeps its earlier setting.
      if (T[2].Text != "nak" && T[2].Text != "silent") throw Exception("usage: account-window <n|off> [nak|silent]");
      L.WindowSilent = T[2].Text == "silent";
    }
    FSim.SetAccountLimits(L);
  } else if (Cmd == "answer-delay") {
    TSimAccountLimits L = FSim.AccountLimits();
    L.AnswerDelayMs = static_cast<std::uint32_t>(Number(T, 1, "a time in ms"));
    FSim.SetAccountLimits(L);
  } else if (Cmd == "split") {
    FSim.SetSplitWrites(Number(T, 1, "a number of pieces"));
  } else if (Cmd == "corrupt") {
    NeedArgs(T, 1, "corrupt checksum|length|junk");
    if (T[1].Text == "checksum") FSim.CorruptNext(TSimCorruption::CheckSum);
    else if (T[1].Text == "length") FSim.CorruptNext(TSimCorruption::Length);
    else if (T[1].Text == "junk") FSim.CorruptNext(TSimCorruption::JunkBetween);
    else throw Exception("usage: corrupt checksum|length|junk");
  } else if (Cmd == "notify-always") {
    FSim.SetNotifyAlways(OnOff(T));
  } else if (Cmd == "notify") {
    NeedArgs(T, 1, "notify <status> [reason]");
    FSim.SetNotification(Number(T, 1, "a status"), T.size() > 2 ? Number(T, 2, "a reason code") : 0);
  } else if (Cmd == "abort") {
    FSim.AbortConnections();
  } else if (Cmd == "clear") {
    FSim.ClearFaults();
  } else if (Cmd == "sleep") {
    // Blocks the thread that runs the script.
    std::this_thread::sleep_for(std::chrono::milliseconds(Number(T, 1, "a time in ms")));
  } else if (Cmd == "connections") {
    FOut(std::to_string(FSim.ConnectionCount()) + " connected");
  } else {
    // Raises instead of skipping, so a mistyped command does not pass unnoticed.
    throw Exception("unknown command \"" + Cmd + "\"");
  }
  return TStep::Continue;
}

} // namespace tavrel
