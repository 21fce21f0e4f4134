#include "emi/format.h"

#include <cstdio>
#include <cstring>

#include "platform/string_list.h"

namespace tavrel {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

std::string_view FieldView(std::string_view S, int Index) {
  if (Index < 0) return {};
  std::size_t Begin = 0;
  for (int I = 0; I < Index; ++I) {
    const std::size_t Slash = S.find('/', Begin);
    if (Slash == std::string_view::npos) return {};
    Begin = Slash + 1;
  }
  const std::size_t End = S.find('/', Begin);
  return S.substr(Begin, End == std::string_view::npos ? std::string_view::npos : End - Begin);
}

// Characters From..From+Count-1 (1-based), as much of them as S has.
std::string_view Copy(std::string_view S, std::size_t From, std::size_t Count) {
  if (From > S.size()) return {};
  return S.substr(From - 1, Count);
}

int DecimalWidth(unsigned V, int MinWidth) {
  int Width = 1;
  while (V >= 10) {
    V /= 10;
    ++Width;
  }
  return Width < MinWidth ? MinWidth : Width;
}

// V written at P with at least MinWidth digits, zero-padded (printf's "%.Nd" for a non-negative V);
// returns the end of the digits.
char* WritePadded(char* P, unsigned V, int MinWidth) {
  const int Width = DecimalWidth(V, MinWidth);
  for (int I = Width - 1; I >= 0; --I) {
    P[I] = static_cast<char>('0' + V % 10);
    V /= 10;
  }
  return P + Width;
}

} // namespace

std::string JoinFields(const std::vector<std::string>& Fields) {
  std::size_t Size = Fields.empty() ? 0 : Fields.size() - 1;
  for (const auto& F : Fields) Size += F.size();
  std::string Result;
  Result.reserve(Size);
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    if (I > 0) Result += '/';
    Result += Fields[I];
  }
  return Result;
}

int FieldCount(std::string_view S) {
  int Count = 1;
  for (char C : S)
    if (C == '/') ++Count;
  return Count;
}

std::string GetField(std::string_view S, int Index) { return std::string(FieldView(S, Index)); }

std::string AlignRight(std::string_view S, int N) {
  if (N <= 0) return {};
  const std::size_t Width = static_cast<std::size_t>(N);
  if (S.size() > Width) return std::string(S.substr(S.size() - Width));
  std::string Result(Width - S.size(), ' ');
  Result += S;
  return Result;
}

std::string DateTimeToEMI(TDateTime DT) {
  int Year, Month, Day, Hour, Minute, Second, MSec;
  DecodeDate(DT, Year, Month, Day);
  DecodeTime(DT, Hour, Minute, Second, MSec);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%02d%02d%02d%02d%02d", Day, Month, Year % 100, Hour, Minute);
  return Text;
}

namespace {

// The two decimal digits at Pos (0-based) of a time stamp; false for anything else (a sign, a blank,
// a hexadecimal prefix or a stamp too short).
bool TwoDigits(std::string_view S, std::size_t Pos, int& Value) {
  if (Pos + 2 > S.size()) return false;
  const char A = S[Pos], B = S[Pos + 1];
  if (A < '0' || A > '9' || B < '0' || B > '9') return false;
  Value = (A - '0') * 10 + (B - '0');
  return true;
}

} // namespace

TDateTime EMIToDateTime(std::string_view S) {
  if (S.empty()) return 0;
  TDateTime Result = 0;
  int Day, Month, Year;
  TDateTime Part;
  if (TwoDigits(S, 0, Day) && TwoDigits(S, 2, Month) && TwoDigits(S, 4, Year) &&
      TryEncodeDate(2000 + Year, Month, Day, Part))
    Result += Part;
  int Hour, Minute, Second = 0;
  // A ten-digit stamp has no seconds; anything else there spoils the time.
  const bool SecondsOk = S.size() <= 10 || TwoDigits(S, 10, Second);
  if (TwoDigits(S, 6, Hour) && TwoDigits(S, 8, Minute) && SecondsOk && TryEncodeTime(Hour, Minute, Second, 0, Part))
    Result += Part;
  return Result;
}

std::uint8_t CheckSum(std::string_view S) {
  // Eight bytes at a time: the even and the odd bytes of each word are added into four 16-bit lanes,
  // at most 2 x 255 per word, so a lane cannot overflow within a block of 128 words.
  constexpr std::uint64_t EvenBytes = 0x00FF00FF00FF00FFull;
  constexpr std::size_t BlockWords = 128;
  const char* P = S.data();
  std::size_t Words = S.size() / 8;
  unsigned Sum = 0;
  while (Words != 0) {
    const std::size_t Block = Words < BlockWords ? Words : BlockWords;
    std::uint64_t Lanes = 0;
    for (std::size_t I = 0; I < Block; ++I, P += 8) {
      std::uint64_t W;
      std::memcpy(&W, P, 8);
      Lanes += (W & EvenBytes) + ((W >> 8) & EvenBytes);
    }
    Words -= Block;
    Sum += static_cast<unsigned>((Lanes & 0xFFFF) + ((Lanes >> 16) & 0xFFFF) +
                                 ((Lanes >> 32) & 0xFFFF) + (Lanes >> 48));
  }
  for (const char* End = S.data() + S.size(); P != End; ++P) Sum += static_cast<unsigned char>(*P);
  return static_cast<std::uint8_t>(Sum);
}

bool TryFieldToInt(std::string_view Field, int& Value) {
  // Up to nine digits cannot overflow; anything else (blanks, a sign, hexadecimal, no digits at all)
  // takes the general reading.
  if (Field.empty() || Field.size() > 9) return TryStrToInt(Field, Value);
  int V = 0;
  for (char C : Field) {
    const unsigned D = static_cast<unsigned char>(C) - unsigned{'0'};
    if (D > 9) return TryStrToInt(Field, Value);
    V = V * 10 + static_cast<int>(D);
  }
  Value = V;
  return true;
}

std::string FromSMSCAddress(std::string_view S) {
  if (S.substr(0, 2) == "00") return "+" + std::string(S.substr(2));
  const bool LeadingNonZeroDigit = !S.empty() && S[0] >= '1' && S[0] <= '9';
  if (LeadingNonZeroDigit && S.size() >= 12) return "+" + std::string(S);
  if (LeadingNonZeroDigit && S.size() <= 6) return "#" + std::string(S);
  return std::string(S);
}

std::string ToSMSCAddress(std::string_view S, std::string_view IntPrefix) {
  if (S.empty()) return {};
  if (S[0] == '#') return std::string(S.substr(1));
  if (S[0] == '+') return std::string(IntPrefix) + std::string(S.substr(1));
  return std::string(S);
}

namespace {

// Appends "TT/LLLLL/O/OT/Data/" to Out.
void AppendBody(std::string& Out, std::uint8_t OT, std::uint8_t TRN, int OR, std::string_view Data) {
  // LEN counts every character between STX and ETX. With a two-digit TRN and OT that is the data
  // plus 17; it is counted rather than assumed so that an echoed three-digit TRN still gives a
  // frame whose LEN is right.
  const std::size_t Fixed =
      DecimalWidth(TRN, 2) + 1 + /*LEN*/ 1 + 1 + 1 + DecimalWidth(OT, 2) + 1 + Data.size() + 1 + 2;
  std::size_t Len = Fixed + 5;
  while (DecimalWidth(static_cast<unsigned>(Len), 5) + Fixed != Len)
    Len = DecimalWidth(static_cast<unsigned>(Len), 5) + Fixed;

  // The header is written into a small buffer first and appended in one piece: at most 3 + 10 + 3
  // digits and 5 other characters.
  char Header[32];
  char* P = WritePadded(Header, TRN, 2);
  *P++ = '/';
  P = WritePadded(P, static_cast<unsigned>(Len), 5);
  *P++ = '/';
  *P++ = OR == 0 ? 'O' : 'R';
  *P++ = '/';
  P = WritePadded(P, OT, 2);
  *P++ = '/';
  Out.reserve(Out.size() + Len + 2);  // room for the checksum and the framing bytes
  Out.append(Header, static_cast<std::size_t>(P - Header));
  Out.append(Data);
  Out += '/';
}

} // namespace

std::string FrameBody(std::uint8_t OT, std::uint8_t TRN, int OR, std::string_view Data) {
  std::string Body;
  AppendBody(Body, OT, TRN, OR, Data);
  return Body;
}

std::string BuildFrame(std::uint8_t OT, std::uint8_t TRN, int OR, std::string_view Data) {
  std::string Frame(1, STX);
  AppendBody(Frame, OT, TRN, OR, Data);
  const std::uint8_t Sum = CheckSum(std::string_view(Frame).substr(1));
  Frame += HexDigits[Sum >> 4];
  Frame += HexDigits[Sum & 0x0F];
  Frame += ETX;
  return Frame;
}

void SetFrameTRN(std::string& Frame, std::uint8_t TRN) {
  // STX TT / ... / CC ETX: the TRN's two digits are at 1 and 2, the checksum's at size-3 and size-2.
  // The checksum is the byte sum of everything between them, so only the digits' difference counts.
  const std::size_t n = Frame.size();
  const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  const unsigned oldSum = static_cast<unsigned>(hex(Frame[n - 3]) * 16 + hex(Frame[n - 2]));
  const char tens = static_cast<char>('0' + TRN / 10), units = static_cast<char>('0' + TRN % 10);
  const unsigned sum = (oldSum + 512u + static_cast<unsigned>(tens + units) -
                        static_cast<unsigned>(Frame[1] + Frame[2])) & 0xFFu;
  Frame[1] = tens;
  Frame[2] = units;
  Frame[n - 3] = HexDigits[sum >> 4];
  Frame[n - 2] = HexDigits[sum & 0x0F];
}

namespace {

// A body's header fields and its data, found in one pass over the header.
struct THeader {
  std::string_view TRN, OR, OT;  // fields 0, 2 and 3; empty when the body has fewer fields
  std::string_view Data;         // as DataString reads it
};

THeader SplitHeader(std::string_view Body) {
  // Ends of fields 0 to 3: the first four "/", or the end of the body. The header fields are a few
  // characters each, too short for a library search to pay off.
  std::size_t End[4];
  int Found = 0;
  std::size_t At = 0;
  for (; Found < 4 && At < Body.size(); ++At)
    if (Body[At] == '/') End[Found++] = At;
  const auto Field = [&](int Index) -> std::string_view {
    if (Index > Found) return {};
    const std::size_t Begin = Index == 0 ? 0 : End[Index - 1] + 1;
    return Body.substr(Begin, (Index < Found ? End[Index] : Body.size()) - Begin);
  };
  THeader H;
  H.TRN = Field(0);
  H.OR = Field(2);
  H.OT = Field(3);
  if (Found == 4) {
    // The data is the rest of the body after the fourth "/", as received. Empty leading fields stay:
    // dropping them would move every later field (a 52 or 53 with an empty AdC would be read with
    // its status in the wrong place). Data of empty fields only is the empty text.
    if (Body.find_first_not_of('/', At) != std::string_view::npos) H.Data = Body.substr(At);
  }
  return H;
}

int FieldToInt(std::string_view Field) {
  int Value;
  if (!TryFieldToInt(Field, Value)) return StrToInt(Field);  // raises with the field's text
  return Value;
}

} // namespace

std::string DataString(std::string_view Body) { return std::string(SplitHeader(Body).Data); }

void ParseFrame(std::string_view Body, std::uint8_t& aOT, std::uint8_t& aTRN, bool& aResult,
                std::string& aData) {
  const THeader H = SplitHeader(Body);
  const int TRN = FieldToInt(H.TRN);
  const int OT = FieldToInt(H.OT);
  aTRN = static_cast<std::uint8_t>(TRN);
  aOT = static_cast<std::uint8_t>(OT);
  aResult = H.OR == "R";
  aData.assign(H.Data);  // into the caller's buffer: a reused string needs no allocation
}

void ParseFrame(std::string Body, TEmiFrame& Frame) {
  const THeader H = SplitHeader(Body);
  const int TRN = FieldToInt(H.TRN);
  const int OT = FieldToInt(H.OT);
  Frame.TRN = static_cast<std::uint8_t>(TRN);
  Frame.OT = static_cast<std::uint8_t>(OT);
  Frame.Exact = TRN >= 0 && TRN <= 255 && OT >= 0 && OT <= 255;
  Frame.Result = H.OR == "R";
  Frame.Data.assign(H.Data);
  Frame.Verdict = 0;
  Frame.NakCode = 0;
  if (Frame.Result) {
    // Field 0 of a result's data is "A" or "N"; a NAK's code follows in field 1.
    const std::string_view Verdict = H.Data.substr(0, H.Data.find('/'));
    if (!Verdict.empty() && (Verdict[0] == 'A' || Verdict[0] == 'N')) Frame.Verdict = Verdict[0];
    if (Frame.Verdict == 'N') {
      int Code;
      // No EMI error has code 0, which also means "no error" to every reader of the code: a NAK that
      // names none is a refusal of unknown cause.
      Frame.NakCode = TryStrToInt(GetField(H.Data, 1), Code) && Code != 0 ? Code : -1;
    }
  }
  Frame.Body = std::move(Body);  // last: H's views point into it
}

} // namespace tavrel
