// Texts through the control: what the ANSI code page holds goes out as before; what it cannot hold
// goes out as UCS2 instead of "?"; a sender name becomes an alphanumeric originator; SMT_MAX_PARTS
// splits long texts; a delivered Unicode text and a sender name reach the host decoded.
#include "control_host.h"

#include "emi/hex.h"
#include "tools/smsc_sim/sim_deliver_text.h"

namespace tavrel::test {
namespace {

std::vector<TEvent> Of(const std::vector<TEvent>& all, DISPID id, int ot) {
  std::vector<TEvent> r;
  for (const auto& e : all)
    if (e.Id == id && e.OT == ot) r.push_back(e);
  return r;
}

// A property of an item as the host reads it, in UTF-16.
std::wstring Wide(IDispatch* item, const wchar_t* name) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  if (FAILED(item->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id))) return L"<no member>";
  DISPPARAMS none = {};
  VARIANT v;
  VariantInit(&v);
  if (FAILED(item->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
    return L"<failed>";
  std::wstring s = v.vt == VT_BSTR ? std::wstring(BStrView(v.bstrVal)) : L"<not text>";
  VariantClear(&v);
  return s;
}

class ControlTextTest : public ControlTest {
protected:
  DATE Submit(const std::wstring& from, const std::wstring& text) {
    TBStr t(SysAllocString(L"0612345678")), s(SysAllocString(from.c_str())), m(SysAllocString(text.c_str()));
    return Control->Submit(t.Get(), s.Get(), m.Get(), VARIANT_FALSE, 255, 0, 0, 0, 0);
  }
  std::vector<TSimFrame> Submits() const {
    std::vector<TSimFrame> out;
    for (const auto& f : Sim->Frames())
      if (f.Incoming && !f.Result && f.OT == 51) out.push_back(f);
    return out;
  }
};

TEST_F(ControlTextTest, TextsTheCodePageCannotHoldGoOutAsUcs2) {
  CreateControl();
  PointAtSimulator();
  Activate();
  EXPECT_GT(Submit(L"", L"hello"), 0.0) << LastError();
  EXPECT_GT(Submit(L"MyShop", L"\x041F\x0440\x0438 \xD83D\xDE00"), 0.0) << LastError();  // "При 😀"
  const auto s = Submits();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Field(18), "3");  // as before: the octets, MT 3
  EXPECT_EQ(s[0].Field(20), "68656C6C6F");
  EXPECT_EQ(s[0].Field(30), "");
  EXPECT_EQ(s[1].Field(1), "0BCDFC14FD8603");
  EXPECT_EQ(s[1].Field(28), "5039");
  EXPECT_EQ(s[1].Field(18), "4");
  EXPECT_EQ(s[1].Field(20), "041F044004380020D83DDE00");
  EXPECT_EQ(s[1].Field(30), "020108");
  // A name too long is refused before anything is sent.
  EXPECT_EQ(Submit(L"ABCDEFGHIJKL", L"x"), 0.0);
  EXPECT_NE(LastError().find("11"), std::string::npos) << LastError();
  EXPECT_EQ(Submits().size(), 2u);
}

TEST_F(ControlTextTest, SplittingIsAParameter) {
  CreateControl();
  PointAtSimulator();
  Activate();
  const std::wstring text(200, L'a');
  EXPECT_GT(Submit(L"", text), 0.0) << LastError();  // off by default: one operation
  ASSERT_EQ(Submits().size(), 1u);
  Set(L"SMT_MAX_PARTS", L"3");
  EXPECT_GT(Submit(L"", text), 0.0) << LastError();
  const auto s = Submits();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].Field(30).substr(0, 10), "0106050003");
  EXPECT_EQ(s[2].Field(30).substr(0, 10), "0106050003");
  EXPECT_EQ(HexToStr(s[1].Field(20)) + HexToStr(s[2].Field(20)), std::string(200, 'a'));
}

TEST_F(ControlTextTest, DeliveredUnicodeTextAndSenderNameAreDecoded) {
  CreateControl();
  PointAtSimulator();
  Activate();
  Sink.Clear();
  TTextOptions options;
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC";  // "При €"
  for (const auto& data : SimDeliverTextData("4477", "MyShop", text, options, "151226014537"))
    Sim->SendDeliverData(data);
  ASSERT_TRUE(Pump([&] { return !Of(Sink.Snapshot(), 10, 52).empty(); }));
  const auto delivered = Of(Sink.Snapshot(), 10, 52);
  ASSERT_EQ(delivered[0].ItemType, VT_DISPATCH);
  EXPECT_EQ(Wide(delivered[0].Item.Get(), L"Msg"), L"\x041F\x0440\x0438 \x20AC");
  EXPECT_EQ(Wide(delivered[0].Item.Get(), L"SourceNumber"), L"MyShop");
}

TEST_F(ControlTextTest, ALongUcs2DeliveryArrivesAsOneItem) {
  CreateControl();
  PointAtSimulator();
  Activate();
  Sink.Clear();
  TTextOptions options;
  options.MaxParts = 255;
  options.Reference = 77;
  std::string text;  // 150 characters outside the ANSI code page: three UCS2 parts
  std::wstring wide;
  for (int i = 0; i < 50; ++i) {
    text += "\xD0\x96\xCE\xA9\xE2\x82\xAC";  // "ЖΩ€"
    wide += L"\x0416\x03A9\x20AC";
  }
  auto parts = SimDeliverTextData("4477", "MyShop", text, options, "151226014537");
  ASSERT_EQ(parts.size(), 3u);
  std::vector<int> trns;
  for (int i : {2, 0, 1}) trns.push_back(Sim->SendDeliverData(parts[i]));
  ASSERT_TRUE(Pump([&] { return !Of(Sink.Snapshot(), 10, 52).empty(); }));
  // Everything received before the answer to this is handed over by the time it returns.
  EXPECT_EQ(Control->TestConnection(), VARIANT_TRUE);
  const auto delivered = Of(Sink.Snapshot(), 10, 52);
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_EQ(delivered[0].ItemType, VT_DISPATCH);
  EXPECT_EQ(Wide(delivered[0].Item.Get(), L"Msg"), wide);
  EXPECT_EQ(Wide(delivered[0].Item.Get(), L"SourceNumber"), L"MyShop");
  // Each part acknowledged on its own.
  for (int trn : trns)
    EXPECT_TRUE(Sim->WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; },
                                  kWait))
        << "TRN " << trn;
}

} // namespace
} // namespace tavrel::test
