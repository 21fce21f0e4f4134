// The item objects as a host reads them: early bound through their interfaces and late bound through
// IDispatch, from decoded frames, and the error a host meets on an item without a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"
#include "control/delivery_item.h"
#include "control/delivery_notification_item.h"
#include "control/module.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace tavrel::test {
namespace {

// The items are COM objects, so the thread enters an apartment once before any test of the suite
// runs.
class Items : public ::testing::Test {
protected:
  static void SetUpTestSuite() { CoInitialize(nullptr); }
};

// Takes the getter as a member pointer, so one helper covers all the string properties. The item
// is only borrowed, and a failing getter is reported without ending the test.
std::string Text(HRESULT (STDMETHODCALLTYPE IEMIRetrieveDeliveryItem::*get)(BSTR*), IEMIRetrieveDeliveryItem* item) {
  TBStr value;
  EXPECT_EQ((item->*get)(value.Put()), S_OK);
  return BStrToAnsi(value.Get());
}

// A data string of operations 52 and 53 (34 fields) with the given fields set.
std::string Data(std::initializer_list<std::pair<int, const char*>> set) {
  // Indexes count from 0 and must stay within 0 to 33, as they are not checked. The result has 33
  // slashes: with only field 1 set to "x" it starts with "/x/" because field 0 is empty.
  std::vector<std::string> fields(34);
  for (const auto& [index, value] : set) fields[index] = value;
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "/" : "") + fields[i];
  return joined;
}

// The data string of a peer's operation 52 carrying the text "hello MO".
constexpr const char* kDeliveredText = "1234/4915112345678/////////////151226014537////3//68656C6C6F204D4F/////////////";

TEST_F(Items, DeliveredTextMessage) {
  TComPtr<IEMIRetrieveDeliveryItem> item = TEMIRetrieveDeliveryItem::Create(kDeliveredText);
  // Field 0 is the target and gets a "#", field 1 is the source and gets a "+". The text is field
  // 20, where each pair of hex digits is one character: 68 is "h", 65 is "e", and so on.
  EXPECT_EQ(Text(&IEMIRetrieveDeliveryItem::get_TargetNumber, item.Get()), "#1234");
  EXPECT_EQ(Text(&IEMIRetrieveDeliveryItem::get_SourceNumber, item.Get()), "+4915112345678");
  EXPECT_EQ(Text(&IEMIRetrieveDeliveryItem::get_Msg, item.Get()), "hello MO");
  DATE scts = -1, vp = -1;
  ASSERT_EQ(item->get_SCTS(&scts), S_OK);
  // The stamp 151226014537 reads as day, month, year, hour, minute and second: 15-12-26 01:45:37.
  EXPECT_DOUBLE_EQ(scts, EncodeDate(2026, 12, 15) + EncodeTime(1, 45, 37, 0));
  ASSERT_EQ(item->get_VP(&vp), S_OK);
  EXPECT_EQ(vp, 0);
  // 99 is neither VARIANT_TRUE nor VARIANT_FALSE, so the check shows that the getter really wrote
  // a value.
  VARIANT_BOOL bin = 99;
  ASSERT_EQ(item->get_Bin(&bin), S_OK);
  EXPECT_EQ(bin, VARIANT_FALSE);
  // Empty numeric fields read as 0.
  for (auto get : {&IEMIRetrieveDeliveryItem::get_PID, &IEMIRetrieveDeliveryItem::get_MCLs,
                   &IEMIRetrieveDeliveryItem::get_RPI}) {
    // Starts away from 0 for the same reason: the expected 0 must come from the getter.
    unsigned char value = 77;
    ASSERT_EQ((item.Get()->*get)(&value), S_OK);
    EXPECT_EQ(value, 0);
  }
}

TEST_F(Items, DeliveredBinaryMessageKeepsItsBytes) {
  TComPtr<IEMIRetrieveDeliveryItem> item = TEMIRetrieveDeliveryItem::Create(
      Data({{0, "4477"}, {1, "123"}, {12, "0104071530"}, {13, "0064"}, {18, "4"}, {20, "0041FF"}, {24, "1"}, {25, "2"}}));
  VARIANT_BOOL bin = 0;
  ASSERT_EQ(item->get_Bin(&bin), S_OK);
  // Field 18 decides this: "4" gives a binary message here, while the "3" of the text message gave
  // VARIANT_FALSE.
  EXPECT_EQ(bin, VARIANT_TRUE);
  TBStr msg;
  ASSERT_EQ(item->get_Msg(msg.Put()), S_OK);
  // SysStringLen uses the stored length. Counting up to the first zero would give 0, because the
  // bytes are 00, 41 and FF.
  ASSERT_EQ(SysStringLen(msg.Get()), 3u) << "every byte one character, the zero byte included";
  EXPECT_EQ(msg.Get()[0], L'\0');
  EXPECT_EQ(msg.Get()[1], L'A');
  unsigned char pid = 0, mcls = 0, rpi = 0;
  ASSERT_EQ(item->get_PID(&pid), S_OK);
  ASSERT_EQ(item->get_MCLs(&mcls), S_OK);
  ASSERT_EQ(item->get_RPI(&rpi), S_OK);
  // The field "0064" is read as a decimal number; as hex it would be 100.
  EXPECT_EQ(pid, 64);
  EXPECT_EQ(mcls, 1);
  EXPECT_EQ(rpi, 2);
  DATE vp = 0;
  ASSERT_EQ(item->get_VP(&vp), S_OK);
  // The validity has no seconds: 0104071530 is 01-04-07 15:30.
  EXPECT_DOUBLE_EQ(vp, EncodeDate(2007, 4, 1) + EncodeTime(15, 30, 0, 0));
}

TEST_F(Items, DeliveryNotification) {
  TComPtr<IEMIRetrieveDeliveryNotificationItem> item = TEMIRetrieveDeliveryNotificationItem::Create(
      "4477/4915188888888/////////////151226015339/0/000/151226015340/3//4D657373616765/////////////");
  TBStr target, source, msg;
  ASSERT_EQ(item->get_TargetNumber(target.Put()), S_OK);
  ASSERT_EQ(item->get_SourceNumber(source.Put()), S_OK);
  ASSERT_EQ(item->get_Msg(msg.Put()), S_OK);
  // The roles are swapped compared with a delivered message: the target comes from field 1 with
  // "+", the source from field 0 with "#".
  EXPECT_EQ(Narrow(target.Get()), "+4915188888888");
  EXPECT_EQ(Narrow(source.Get()), "#4477");
  EXPECT_EQ(Narrow(msg.Get()), "4D657373616765") << "a notification's text is not decoded";
  unsigned char status = 9, reason = 9, pid = 9;
  ASSERT_EQ(item->get_Status(&status), S_OK);
  ASSERT_EQ(item->get_ReasonCode(&reason), S_OK);
  ASSERT_EQ(item->get_PID(&pid), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(pid, 0);
  DATE scts = 0, dscts = 0;
  ASSERT_EQ(item->get_SCTS(&scts), S_OK);
  ASSERT_EQ(item->get_DSCTS(&dscts), S_OK);
  // The stamps are 01:53:39 and 01:53:40, one second apart, or about 0.0000116 days. Subtracting
  // two dates near 46000 loses low digits, so the comparison allows 1e-9 days, which is under a
  // tenth of a millisecond.
  EXPECT_NEAR(dscts - scts, EncodeTime(0, 0, 1, 0), 1e-9);
}

// Field 13 holds a number, so "x" cannot be converted. The exception leaves Create after work has
// begun, and the live count must be back where it was, or the server could never be unloaded.
// Counts are compared with a starting value because other objects may exist.
TEST_F(Items, UndecodableDataLeavesNoObject) {
  const LONG before = ServerLockCount();
  EXPECT_THROW(TEMIRetrieveDeliveryItem::Create(Data({{13, "x"}})), EConvertError);
  EXPECT_EQ(ServerLockCount(), before);
}

TEST_F(Items, CountAsLiveObjectsUntilReleased) {
  const LONG before = ServerLockCount();
  TComPtr<IEMIRetrieveDeliveryItem> item = TEMIRetrieveDeliveryItem::Create(kDeliveredText);
  // A second interface on the same object. The count follows objects and not references, so it
  // stays one higher until this last pointer goes.
  TComPtr<IDispatch> kept = item.Query<IDispatch>();
  item.Reset();
  EXPECT_EQ(ServerLockCount(), before + 1);
  kept.Reset();
  EXPECT_EQ(ServerLockCount(), before);
}

TEST_F(Items, LateBoundThroughTheTypeLibrary) {
  TComPtr<IDispatch> item = TEMIRetrieveDeliveryItem::Create(kDeliveredText).Query<IDispatch>();
  ASSERT_TRUE(item);
  // These numbers are what late-bound clients may have stored, so they must not change.
  const std::pair<const wchar_t*, DISPID> names[] = {{L"TargetNumber", 1}, {L"Msg", 3}, {L"Bin", 5}, {L"VP", 9}};
  for (auto& [name, id] : names) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    // A value that no listed member has, so a call that writes nothing is noticed.
    DISPID got = -99;
    EXPECT_EQ(item->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  // The caller may pass null for the exception and argument details when it does not want them.
  HRESULT hr = item->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  ASSERT_EQ(hr, S_OK) << Hex(hr);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Narrow(result.bstrVal), "hello MO");
  // Frees the string and empties the variant, so that the next Invoke can use it again.
  VariantClear(&result);
  hr = item->Invoke(5, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  ASSERT_EQ(hr, S_OK) << Hex(hr);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
}

// What a factory-made item (no message) gives early and late bound.
TEST_F(Items, EmptyItemFailsEveryGetter) {
  TComPtr<IEMIRetrieveDeliveryNotificationItem> item;
  ASSERT_EQ(TEMIRetrieveDeliveryNotificationItem::CreateInstance(IID_IEMIRetrieveDeliveryNotificationItem,
                                                                  item.PutVoid()),
            S_OK);
  TBStr text;
  *text.Put() = SysAllocString(L"stale");
  EXPECT_EQ(item->get_Msg(text.Put()), E_UNEXPECTED);
  EXPECT_EQ(text.Get(), nullptr);
  // Starts at 5 to show that a failing getter still clears its out parameter.
  DATE date = 5;
  EXPECT_EQ(item->get_DSCTS(&date), E_UNEXPECTED);
  EXPECT_EQ(date, 0);
  unsigned char status = 5;
  EXPECT_EQ(item->get_Status(&status), E_UNEXPECTED);
  EXPECT_EQ(status, 0);

  TComPtr<IErrorInfo> info;
  // Fetches the error object of this thread and clears it, so it describes the latest failure,
  // here that of get_Status. S_FALSE would mean that no error object was set.
  ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
  TBStr source, description;
  GUID guid = GUID_NULL;
  info->GetSource(source.Put());
  info->GetDescription(description.Put());
  info->GetGUID(&guid);
  EXPECT_EQ(Narrow(source.Get()), "Tavrel.EMIRetrieveDeliveryNotificationItem");
  EXPECT_EQ(Narrow(description.Get()), SItemEmpty);
  EXPECT_EQ(GuidText(guid), GuidText(IID_IEMIRetrieveDeliveryNotificationItem));

  // Hosts ask this before they trust the error object, so the interface has to be confirmed as one
  // that sets it.
  auto support = item.Query<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IEMIRetrieveDeliveryNotificationItem), S_OK);
}

TEST_F(Items, EmptyItemThroughInvokeFillsExcepInfo) {
  TComPtr<IDispatch> item;
  ASSERT_EQ(TEMIRetrieveDeliveryItem::CreateInstance(IID_IDispatch, item.PutVoid()), S_OK);
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep = {};
  UINT argErr = 0;
  // The getter's own E_UNEXPECTED does not come back directly: Invoke returns DISP_E_EXCEPTION and
  // carries the original code in scode.
  HRESULT hr = item->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &excep, &argErr);
  EXPECT_EQ(hr, DISP_E_EXCEPTION) << Hex(hr);
  EXPECT_EQ(excep.scode, E_UNEXPECTED) << Hex(excep.scode);
  EXPECT_EQ(Narrow(excep.bstrSource), "Tavrel.EMIRetrieveDeliveryItem");
  EXPECT_EQ(Narrow(excep.bstrDescription), SItemEmpty);
  EXPECT_EQ(excep.bstrHelpFile, nullptr);
  VariantClear(&result);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

} // namespace
} // namespace tavrel::test
