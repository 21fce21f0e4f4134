// The parameter list through the automation surface (SetParam, GetParam, the Params view) and its
// persistence after the base state.
#include "control_host.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wincrypt.h>

#include "hosting/server/activex_component.h"

namespace tavrel::test {
namespace {

TComPtr<IStream> NewStream() {
  TComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.Put()), S_OK);
  return s;
}

std::vector<unsigned char> Bytes(IStream* s) {
  STATSTG st = {};
  s->Stat(&st, STATFLAG_NONAME);
  std::vector<unsigned char> out(static_cast<size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER zero = {};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!out.empty()) s->Read(out.data(), static_cast<ULONG>(out.size()), &read);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return out;
}

TComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
  TComPtr<IStream> s = NewStream();
  ULONG written = 0;
  s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero = {};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

// A state as the control saves it: its own base state, then the length and the text.
std::vector<unsigned char> StateOf(IPersistStreamInit* persist, const std::string& text) {
  TComPtr<IStream> stream = NewStream();
  EXPECT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
  std::vector<unsigned char> bytes = Bytes(stream.Get());
  bytes.resize(TActiveXComponent::BaseStateSize);
  bytes.push_back(static_cast<unsigned char>(text.size() & 0xFF));
  bytes.push_back(static_cast<unsigned char>(text.size() >> 8));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

std::string TextOf(const std::vector<unsigned char>& state) {
  return std::string(state.begin() + TActiveXComponent::BaseStateSize + 2, state.end());
}

bool Holds(const std::vector<unsigned char>& bytes, const std::string& needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The text of the password as ANSI and as UTF-16 (little-endian) bytes.
const std::string kSecret = "s3cr3tPW";
const std::string kSecretWide = std::string("s\0003\0c\000r\0003\000t\000P\000W\0", 16);

TEST_F(ControlTest, SetParamAndGetParamWorkByNameWithoutCase) {
  CreateControl();
  Set(L"PORT", L"2775");
  EXPECT_EQ(Get(L"port"), "2775");
  Set(L"Port", L"");
  EXPECT_EQ(Get(L"PORT"), "");
  EXPECT_EQ(Impl()->Keeper()->Engine()->ParamsCopy().Count(), 0);
}

TEST_F(ControlTest, ParamsViewIsTheEngineListAndAssigningCopies) {
  CreateControl();
  Set(L"IP", L"192.0.2.1");
  TComPtr<IStrings> view;
  ASSERT_EQ(Control->get_Params(view.Put()), S_OK);
  TComPtr<IStrings> again;
  ASSERT_EQ(Control->get_Params(again.Put()), S_OK);
  EXPECT_EQ(view.Get(), again.Get());
  LONG count = -1;
  EXPECT_EQ(view->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  Set(L"PORT", L"2775");
  EXPECT_EQ(view->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);  // a live view, not a copy

  // Another control's list is copied in; that list is not kept.
  TComPtr<IEMIClientX> other;
  ASSERT_EQ(FindClass(CLSID_EMIClientX)->Create(IID_IEMIClientX, other.PutVoid()), S_OK);
  TBStr n(SysAllocString(L"USER")), v(SysAllocString(L"4477"));
  ASSERT_EQ(other->SetParam(n.Get(), v.Get()), S_OK);
  TComPtr<IStrings> otherView;
  ASSERT_EQ(other->get_Params(otherView.Put()), S_OK);
  EXPECT_EQ(Control->put_Params(otherView.Get()), S_OK);
  EXPECT_EQ(Get(L"USER"), "4477");
  EXPECT_EQ(Get(L"IP"), "");
  other.Reset();
  otherView.Reset();

  // The list's own view: cleared before it is read, so it empties the list.
  EXPECT_EQ(Control->put_Params(view.Get()), S_OK);
  EXPECT_EQ(view->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  // No list at all fails cleanly.
  const HRESULT hr = Control->put_Params(nullptr);
  EXPECT_TRUE(FAILED(hr)) << HexOf(hr);
}

TEST_F(ControlTest, SavedStateIsBaseStateThenLengthAndLines) {
  CreateControl();
  Set(L"IP", L"192.0.2.1");
  Set(L"PORT", L"2775");
  auto persist = Control.Query<IPersistStreamInit>();
  ASSERT_TRUE(persist);
  TComPtr<IStream> stream = NewStream();
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  const auto bytes = Bytes(stream.Get());
  const std::string text = "IP=192.0.2.1\r\nPORT=2775\r\n";
  ASSERT_EQ(bytes.size(), TActiveXComponent::BaseStateSize + 2 + text.size());
  const size_t at = TActiveXComponent::BaseStateSize;
  EXPECT_EQ(bytes[at], 0x19);
  EXPECT_EQ(bytes[at + 1], 0x00);
  EXPECT_EQ(std::string(bytes.begin() + at + 2, bytes.end()), text);

  // Read back into a fresh control, over what it had.
  DestroyControl();
  CreateControl();
  Set(L"USER", L"old");
  persist = Control.Query<IPersistStreamInit>();
  ASSERT_EQ(persist->Load(StreamOf(bytes).Get()), S_OK);
  EXPECT_EQ(Get(L"IP"), "192.0.2.1");
  EXPECT_EQ(Get(L"PORT"), "2775");
  EXPECT_EQ(Get(L"USER"), "");

  // A stream that ends after the base state, or in the middle of the text, keeps the list.
  for (size_t cut : {at, at + 1, at + 10}) {
    std::vector<unsigned char> part(bytes.begin(), bytes.begin() + cut);
    EXPECT_EQ(persist->Load(StreamOf(part).Get()), S_OK) << cut;
    EXPECT_EQ(Get(L"IP"), "192.0.2.1") << cut;
  }

  // The text ends at a NUL.
  std::vector<unsigned char> nul(bytes);
  nul[at + 2 + 14] = 0;  // the P of PORT
  ASSERT_EQ(persist->Load(StreamOf(nul).Get()), S_OK);
  EXPECT_EQ(Get(L"IP"), "192.0.2.1");
  EXPECT_EQ(Get(L"PORT"), "");
}

TEST_F(ControlTest, EmptyListSavesAZeroLengthAndTooLongAListIsRefused) {
  CreateControl();
  auto persist = Control.Query<IPersistStreamInit>();
  TComPtr<IStream> stream = NewStream();
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  auto bytes = Bytes(stream.Get());
  ASSERT_EQ(bytes.size(), TActiveXComponent::BaseStateSize + 2);
  EXPECT_EQ(bytes[TActiveXComponent::BaseStateSize], 0);

  // 65535 bytes fit exactly; one more cannot be described by the 2-byte length.
  Set(L"X", std::wstring(65535 - 4, L'a'));  // "X=" + value + CR LF
  stream = NewStream();
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  bytes = Bytes(stream.Get());
  ASSERT_EQ(bytes.size(), TActiveXComponent::BaseStateSize + 2 + 65535);
  EXPECT_EQ(bytes[TActiveXComponent::BaseStateSize], 0xFF);
  EXPECT_EQ(bytes[TActiveXComponent::BaseStateSize + 1], 0xFF);

  Set(L"X", std::wstring(65535 - 3, L'a'));
  stream = NewStream();
  EXPECT_TRUE(FAILED(persist->Save(stream.Get(), TRUE)));
  EXPECT_LE(Bytes(stream.Get()).size(), TActiveXComponent::BaseStateSize);
}

TEST_F(ControlTest, SavedPasswordIsProtectedAndLoadsBackForTheSameUser) {
  CreateControl();
  Set(L"IP", L"192.0.2.1");
  Set(L"PASSWORD", L"s3cr3tPW");
  Set(L"USER", L"4477");
  auto persist = Control.Query<IPersistStreamInit>();
  TComPtr<IStream> stream = NewStream();
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  const auto bytes = Bytes(stream.Get());
  EXPECT_FALSE(Holds(bytes, kSecret));
  EXPECT_FALSE(Holds(bytes, kSecretWide));

  // The length still covers exactly the text; the other lines stay readable, in their places.
  const size_t at = TActiveXComponent::BaseStateSize;
  ASSERT_GT(bytes.size(), at + 2);
  EXPECT_EQ(bytes[at] | bytes[at + 1] << 8, static_cast<int>(bytes.size() - at - 2));
  const std::string text = TextOf(bytes);
  const std::string prefix = "IP=192.0.2.1\r\nPASSWORD.PROTECTED=1:";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  const std::string suffix = "\r\nUSER=4477\r\n";
  ASSERT_GT(text.size(), prefix.size() + suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);

  // A fresh control reads the password back, and the list is the one saved.
  DestroyControl();
  CreateControl();
  Set(L"PASSWORD", L"old");
  persist = Control.Query<IPersistStreamInit>();
  ASSERT_EQ(persist->Load(StreamOf(bytes).Get()), S_OK);
  EXPECT_EQ(Get(L"PASSWORD"), kSecret);
  EXPECT_EQ(Impl()->Keeper()->Engine()->ParamsCopy().Lines(),
            (std::vector<std::string>{"IP=192.0.2.1", "PASSWORD=s3cr3tPW", "USER=4477"}));
  EXPECT_EQ(LastError(), "");
}

TEST_F(ControlTest, ClearPasswordSavedByEarlierVersionsStillLoadsAndIsSavedProtected) {
  CreateControl();
  auto persist = Control.Query<IPersistStreamInit>();
  const auto old = StateOf(persist.Get(), "IP=192.0.2.1\r\nPASSWORD=s3cr3tPW\r\n");
  ASSERT_EQ(persist->Load(StreamOf(old).Get()), S_OK);
  EXPECT_EQ(Get(L"PASSWORD"), kSecret);
  EXPECT_EQ(Get(L"IP"), "192.0.2.1");
  EXPECT_EQ(LastError(), "");

  TComPtr<IStream> stream = NewStream();
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_FALSE(Holds(Bytes(stream.Get()), kSecret));
}

// Another user's or computer's password, or damaged bytes: no password and the reason, never the
// protected bytes as a password nor a failed load.
TEST_F(ControlTest, ProtectedPasswordThatDoesNotOpenLoadsEmptyAndSaysSo) {
  CreateControl();
  Set(L"PASSWORD", L"s3cr3tPW");
  auto persist = Control.Query<IPersistStreamInit>();
  TComPtr<IStream> stream = NewStream();
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  const std::string good = TextOf(Bytes(stream.Get()));  // "PASSWORD.PROTECTED=1:<hex>\r\n"
  const size_t hexAt = good.find(":") + 1;
  const std::string hex = good.substr(hexAt, good.size() - hexAt - 2);
  ASSERT_GT(hex.size(), 40u);

  // What this user's DPAPI makes without the control's entropy stands for another user's blob:
  // well formed, and it does not open here.
  std::string foreign;
  {
    DATA_BLOB in = {static_cast<DWORD>(kSecret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(kSecret.data()))};
    DATA_BLOB out = {};
    ASSERT_TRUE(CryptProtectData(&in, L"other", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        << GetLastError();
    static const char digits[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < out.cbData; ++i) foreign.append({digits[out.pbData[i] >> 4], digits[out.pbData[i] & 15]});
    LocalFree(out.pbData);
  }
  // Bytes near the end of the blob, in its cipher text and its check value. Wine 8 opens a blob with a
  // byte of its middle changed, to the password saved, so the middle proves nothing there.
  auto flipped = [&](size_t fromEnd) {
    std::string changed = hex;
    char& digit = changed[hex.size() - fromEnd];
    digit = digit == '0' ? '1' : '0';
    return changed;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"another user's", "1:" + foreign},
      {"a changed check byte", "1:" + flipped(10)},
      {"a changed cipher byte", "1:" + flipped(60)},
      {"cut short", "1:" + hex.substr(0, hex.size() - 8)},
      {"not hex", "1:" + hex.substr(0, 10) + "zz" + hex.substr(12)},
      {"a later version", "2:" + hex},
  };
  for (const auto& [why, value] : cases) {
    SCOPED_TRACE(why);
    Set(L"PASSWORD", L"old");
    Sink.Clear();
    const auto state = StateOf(persist.Get(), "IP=192.0.2.1\r\nPASSWORD.PROTECTED=" + value + "\r\nUSER=4477\r\n");
    const HRESULT hr = persist->Load(StreamOf(state).Get());
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
    EXPECT_EQ(Get(L"PASSWORD"), "");
    EXPECT_EQ(Impl()->Keeper()->Engine()->ParamsCopy().Lines(), (std::vector<std::string>{"IP=192.0.2.1", "USER=4477"}));
    const std::string reason = LastError();
    EXPECT_NE(reason.find("PASSWORD"), std::string::npos) << reason;
    EXPECT_NE(reason.find("loaded empty"), std::string::npos) << reason;
    // The log says it too, on the error channel, to a host that advised before loading.
    EXPECT_TRUE(Pump([&] {
      for (const auto& e : Sink.Snapshot())
        if (e.Id == 5 && e.Channel == 3 && e.Data.find(reason) != std::string::npos) return true;
      return false;
    })) << reason;
  }

  // A state whose password opens clears the reason.
  ASSERT_EQ(persist->Load(StreamOf(Bytes(stream.Get())).Get()), S_OK);
  EXPECT_EQ(Get(L"PASSWORD"), kSecret);
  EXPECT_EQ(LastError(), "");
}

// Containers that save only dirty objects would otherwise drop the list, the control's only state.
TEST_F(ControlTest, ListChangesMarkTheControlDirtyAndOnlyAClearingSaveCleansIt) {
  CreateControl();
  auto persist = Control.Query<IPersistStreamInit>();
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->IsDirty(), S_FALSE) << "a new control";
  TComPtr<IStrings> view;
  ASSERT_EQ(Control->get_Params(view.Put()), S_OK);
  TComPtr<IEMIClientX> other;
  ASSERT_EQ(FindClass(CLSID_EMIClientX)->Create(IID_IEMIClientX, other.PutVoid()), S_OK);
  TComPtr<IStrings> otherView;
  ASSERT_EQ(other->get_Params(otherView.Put()), S_OK);

  auto line = [](const char* text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = AnsiToBStr(text).Detach();
    return v;
  };
  const std::pair<const char*, std::function<HRESULT()>> changes[] = {
      {"SetParam", [&] { return Control->SetParam(WideToBStr(L"IP").Get(), WideToBStr(L"192.0.2.1").Get()); }},
      {"SetParam removing", [&] { return Control->SetParam(WideToBStr(L"IP").Get(), WideToBStr(L"").Get()); }},
      {"Params put", [&] { return Control->put_Params(otherView.Get()); }},
      {"Params view Add", [&] {
         VARIANT v = line("PORT=2775");
         HRESULT hr = view->Add(v, nullptr);
         VariantClear(&v);
         return hr;
       }},
      {"Params view Item put", [&] {
         VARIANT v = line("PORT=2776");
         HRESULT hr = view->put_Item(0, v);
         VariantClear(&v);
         return hr;
       }},
      {"Params view Remove", [&] { return view->Remove(0); }},
      {"Params view Clear", [&] { return view->Clear(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TComPtr<IStream> stream = NewStream();
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    ASSERT_EQ(persist->IsDirty(), S_FALSE);
    const HRESULT hr = change();
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    // A save that keeps the dirtiness (a copy) leaves it; one that clears it cleans the control.
    stream = NewStream();
    ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    stream = NewStream();
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
  }

  // Reading changes nothing; loading a saved state is clean again.
  EXPECT_EQ(Get(L"IP"), "");
  LONG count = 0;
  EXPECT_EQ(view->get_Count(&count), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  Set(L"USER", L"4477");
  TComPtr<IStream> saved = NewStream();
  ASSERT_EQ(persist->Save(saved.Get(), FALSE), S_OK);
  ASSERT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(persist->Load(StreamOf(Bytes(saved.Get())).Get()), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

} // namespace
} // namespace tavrel::test
