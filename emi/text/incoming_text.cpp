/*
 * Turns the fields of an incoming operation into readable text. DecodeIncomingMessage picks the
 * fields out of the data string and passes those about the text to DecodeIncomingText. That one
 * reads XSer first, since the coding scheme found there decides how MT 4 octets are read, and
 * keeps the header whatever becomes of the text.
 */
#include "emi/text/incoming_text.h"

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/text/gsm_alphabet.h"
#include "emi/text/originator.h"
#include "emi/text/unicode.h"
#include "emi/text/xser.h"
#include "platform/exceptions.h"
#include "emi/operation_fields.h"

namespace tavrel {

namespace {


// Turns an odd digit count or a conversion error into false, so that the caller can keep the field
// as it came.
bool Octets(std::string_view Hex, std::string& Out) {
  if (Hex.size() % 2 != 0) return false;
  try {
    Out = HexToStr(Hex);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

} // namespace

TIncomingText DecodeIncomingText(std::string_view MT, std::string_view Msg, std::string_view XSer,
                                 const TIncomingOptions& O) {
  TIncomingText T;
  const TXSerText X = ReadXSerText(XSer);
  // Starts from XSer's validity; an unreadable message field can only lower it later.
  T.Valid = X.Valid;
  T.Udh = X.Udh;
  T.HasDcs = X.HasDcs;
  T.Dcs = X.Dcs;
  if (!T.Udh.empty()) T.Concatenated = FindConcat(T.Udh, T.Concat);

  if (MT != "3" && MT != "4") {
    T.Encoding = TTextEncoding::Binary;
    T.Text = std::string(Msg);
    return T;
  }
  std::string Raw;
  if (!Octets(Msg, Raw)) {
    T.Valid = false;
    T.Encoding = TTextEncoding::Binary;
    T.Text = std::string(Msg);
    return T;
  }
  if (MT == "3") {
    T.Encoding = O.Latin1Text ? TTextEncoding::Latin1 : TTextEncoding::Gsm;
    T.Text = CodePointsToUtf8(O.Latin1Text ? Latin1ToCodePoints(Raw) : GsmToCodePoints(Raw));
    return T;
  }
  // MT 4 is text only with an explicit UCS2 scheme: 0x08 decodes, while 0x00 or no scheme at all
  // leaves the octets as Binary.
  T.Encoding = T.HasDcs && EncodingOfDcs(T.Dcs) == TTextEncoding::Ucs2 ? TTextEncoding::Ucs2 : TTextEncoding::Binary;
  T.Text = T.Encoding == TTextEncoding::Ucs2 ? CodePointsToUtf8(Utf16BEToCodePoints(Raw)) : std::move(Raw);
  return T;
}

TIncomingMessage DecodeIncomingMessage(std::string_view Data, const TIncomingOptions& O) {
  TIncomingMessage M;
  M.Recipient = GetField(Data, op5x::AdC);
  const std::string OTOA = GetField(Data, op5x::OTOA);
  M.AlphanumericSender = IsAlphanumericOriginator(OTOA);
  M.Sender = DecodeOriginator(GetField(Data, op5x::OAdC), OTOA);
  M.Text = DecodeIncomingText(GetField(Data, op5x::MT), GetField(Data, op5x::Msg), GetField(Data, op5x::XSer), O);
  return M;
}

} // namespace tavrel
