// The IStrings view of a parameter list: early-bound slots (what the control's Params put reads),
// late-bound names (what the property page uses), and a view whose list is gone.
#include <gtest/gtest.h>

#include "com_test_support.h"
#include "control/module.h"
#include "control/params_view.h"
#include "emi/emi_client.h"

namespace tavrel::test {
namespace {

// The fixture gives an engine two parameter lines and opens a COM view over them. Tests act
// through the view, by virtual table or by IDispatch, and then read the engine's own list to see
// that it changed. Detach cuts the view off from the engine, after which its calls must fail
// cleanly even though clients may still hold it.
class StringsView : public ::testing::Test {
protected:
  static void SetUpTestSuite() { CoInitialize(nullptr); }
  void SetUp() override {
    TStringList list;
    list.Add("IP=192.0.2.1");
    list.Add("PORT=2775");
    Engine->SetParams(list);
    View = CreateParamsView(Engine.get());
  }
  void TearDown() override {
    // Detaches while the engine is still alive. View is already null after the test that releases
    // it itself.
    if (View) View->Detach();
  }
  std::vector<std::string> Lines() const { return Engine->ParamsCopy().Lines(); }

  // Members are destroyed in reverse order, so the view's reference goes before the engine does.
  TOwned<TEMIClient> Engine = MakeOwned<TEMIClient>(nullptr);
  TComPtr<TStringsAdapter> View;
};

// The caller owns the string and must clear the variant, also after passing it as an argument.
VARIANT Text(const wchar_t* s) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

TEST_F(StringsView, ReadsAndChangesTheListItself) {
  IStrings* strings = View.Get();
  LONG count = -1;
  ASSERT_EQ(strings->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  VARIANT line;
  ASSERT_EQ(strings->get_Item(1, &line), S_OK);
  ASSERT_EQ(line.vt, VT_BSTR);
  EXPECT_EQ(Narrow(line.bstrVal), "PORT=2775");
  VariantClear(&line);

  VARIANT added = Text(L"LOGIN=1234");
  LONG index = -5;
  ASSERT_EQ(strings->Add(added, &index), S_OK);
  VariantClear(&added);
  EXPECT_EQ(index, 2);
  VARIANT number;
  number.vt = VT_I4;
  number.lVal = 42;
  ASSERT_EQ(strings->put_Item(0, number), S_OK);
  ASSERT_EQ(strings->Remove(1), S_OK);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"42", "LOGIN=1234"}));
  ASSERT_EQ(strings->Clear(), S_OK);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(StringsView, BadIndexFailsWithErrorInfo) {
  VARIANT line;
  // A type other than VT_EMPTY is set first, to show that the failing read resets its output.
  line.vt = VT_I4;
  EXPECT_EQ(View->get_Item(2, &line), E_INVALIDARG);
  EXPECT_EQ(line.vt, VT_EMPTY);
  EXPECT_EQ(View->Remove(-1), E_INVALIDARG);
  TComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
  TBStr description;
  info->GetDescription(description.Put());
  // The -1 shows that the error info comes from the latest failure, Remove, and not from the
  // earlier read at index 2.
  EXPECT_EQ(Narrow(description.Get()), "List index out of bounds (-1)");
}

TEST_F(StringsView, LateBoundByName) {
  TComPtr<IDispatch> dispatch = View.Query<IDispatch>();
  const wchar_t* names[] = {L"Count", L"Clear", L"Add"};
  DISPID ids[3];
  for (int i = 0; i < 3; ++i) {
    LPOLESTR n = const_cast<LPOLESTR>(names[i]);
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &ids[i]), S_OK);
  }
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(dispatch->Invoke(ids[0], IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2);

  // The default member with an index reads one line.
  VARIANT index;
  index.vt = VT_I4;
  index.lVal = 0;
  // One positional argument and no named ones.
  DISPPARAMS one = {&index, nullptr, 1, 0};
  ASSERT_EQ(dispatch->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Narrow(result.bstrVal), "IP=192.0.2.1");
  // The next Invoke reuses result, so the string it holds is freed first.
  VariantClear(&result);

  VARIANT line = Text(L"X=1");
  DISPPARAMS add = {&line, nullptr, 1, 0};
  ASSERT_EQ(dispatch->Invoke(ids[2], IID_NULL, 0, DISPATCH_METHOD, &add, &result, nullptr, nullptr), S_OK);
  VariantClear(&line);
  EXPECT_EQ(Lines().size(), 3u);
  ASSERT_EQ(dispatch->Invoke(ids[1], IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(StringsView, EnumeratesASnapshot) {
  TComPtr<IUnknown> unknown;
  ASSERT_EQ(View->get__NewEnum(unknown.Put()), S_OK);
  auto lines = unknown.Query<IEnumVARIANT>();
  ASSERT_TRUE(lines);
  VARIANT got[3];
  ULONG fetched = 9;
  // Asking for three lines when two exist gives S_FALSE and a count of 2; only those two variants
  // are filled and cleared.
  EXPECT_EQ(lines->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(Narrow(got[0].bstrVal), "IP=192.0.2.1");
  EXPECT_EQ(Narrow(got[1].bstrVal), "PORT=2775");
  VariantClear(&got[0]);
  VariantClear(&got[1]);
}

TEST_F(StringsView, DetachedViewFailsAndCountsUntilReleased) {
  // This count already includes the view made in SetUp, hence one less once it is released.
  const LONG before = ServerLockCount();
  View->Detach();
  LONG count = 7;
  EXPECT_EQ(View->get_Count(&count), E_UNEXPECTED);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(View->Clear(), E_UNEXPECTED);
  View.Reset();
  EXPECT_EQ(ServerLockCount(), before - 1);
}

} // namespace
} // namespace tavrel::test
