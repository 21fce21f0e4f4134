// The library's entry points as the COM runtime calls them, on the built Tavrel.ocx loaded with
// LoadLibrary (no registration needed).
#include <gtest/gtest.h>

#include "com_test_support.h"
#include "control/Tavrel_TLB.h"

namespace tavrel::test {
namespace {

// Each test loads the library afresh, looks up its two COM exports by name and frees it in
// TearDown. Tests take a class factory straight from DllGetClassObject, create objects through it
// and compare results and out pointers. The two StaysLoaded tests also poll DllCanUnloadNow around
// an object's life. Interface pointers are locals of the test body, so they are released before
// TearDown frees the code behind them.
class Server : public ::testing::Test {
protected:
  static void SetUpTestSuite() { CoInitialize(nullptr); }
  void SetUp() override {
    Module = LoadLibraryW(OcxPath().c_str());
    ASSERT_NE(Module, nullptr) << "cannot load " << Narrow(OcxPath()) << ": " << GetLastError();
    GetClassObject = reinterpret_cast<decltype(GetClassObject)>(GetProcAddress(Module, "DllGetClassObject"));
    CanUnloadNow = reinterpret_cast<decltype(CanUnloadNow)>(GetProcAddress(Module, "DllCanUnloadNow"));
    ASSERT_NE(GetClassObject, nullptr);
    ASSERT_NE(CanUnloadNow, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp has failed, so Module may still be null here.
    if (Module) FreeLibrary(Module);
  }

  TComPtr<IClassFactory> Factory(REFCLSID clsid) {
    TComPtr<IClassFactory> factory;
    // EXPECT records a failure without leaving, since ASSERT cannot be used in a function that
    // returns a value. A caller that must not go on has to test the pointer itself.
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    EXPECT_EQ(hr, S_OK) << Hex(hr);
    return factory;
  }

  HMODULE Module = nullptr;
  HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* CanUnloadNow)() = nullptr;
};

TEST_F(Server, ServesTheItemClasses) {
  const std::pair<const CLSID*, const IID*> classes[] = {
      {&CLSID_EMIRetrieveDeliveryItem, &IID_IEMIRetrieveDeliveryItem},
      {&CLSID_EMIRetrieveDeliveryNotificationItem, &IID_IEMIRetrieveDeliveryNotificationItem}};
  for (auto& [clsid, iid] : classes) {
    TComPtr<IClassFactory> factory = Factory(*clsid);
    ASSERT_TRUE(factory);
    TComPtr<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, *iid, object.PutVoid()), S_OK);
    EXPECT_TRUE(object.Query<IDispatch>());
    TComPtr<IUnknown> outer = object;
    // A non-null start value shows that the refusing call itself writes null.
    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
  }
}

TEST_F(Server, RefusesUnknownClassesAndInterfaces) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The property page of another product, named by the control but not served here.
  const CLSID stringsPage = {0xF42D677E, 0x754B, 0x11D0, {0xBD, 0xFB, 0x00, 0xA0, 0x24, 0xD1, 0x87, 0x5C}};
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetClassObject(stringsPage, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  // The class is served, but its factory has no IDispatch, so the error concerns the interface and
  // not the class.
  EXPECT_EQ(GetClassObject(CLSID_EMIRetrieveDeliveryItem, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Server, CarriesTheToolboxBitmap) {
  HRSRC resource = FindResourceW(Module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
  ASSERT_NE(resource, nullptr);
  // 40 bytes of header, 16 palette entries of 4 bytes and 24 rows of 12 bytes: 40 + 64 + 288 =
  // 392. A bitmap resource has no file header, so the data starts at BITMAPINFOHEADER.
  EXPECT_EQ(SizeofResource(Module, resource), 392u);
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(Module, resource)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->biWidth, 24);
  EXPECT_EQ(header->biHeight, 24);
  EXPECT_EQ(header->biBitCount, 4);
  EXPECT_NE(FindResourceW(Module, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
  EXPECT_NE(FindResourceW(Module, MAKEINTRESOURCEW(2), L"TYPELIB"), nullptr);
}

TEST_F(Server, StaysLoadedWhileAnItemOrALockLives) {
  ASSERT_EQ(CanUnloadNow(), S_OK);
  TComPtr<IClassFactory> factory = Factory(CLSID_EMIRetrieveDeliveryItem);
  TComPtr<IDispatch> item;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, item.PutVoid()), S_OK);
  // With the factory gone, only the item can account for the S_FALSE below.
  factory.Reset();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a host still holds an item";
  item.Reset();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  factory = Factory(CLSID_EMIRetrieveDeliveryNotificationItem);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  // The factory is still held here, so a living factory alone must not keep the library loaded;
  // only LockServer does.
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(Server, StaysLoadedWhileAControlLives) {
  ASSERT_EQ(CanUnloadNow(), S_OK);
  TComPtr<IClassFactory> factory = Factory(CLSID_EMIClientX);
  ASSERT_TRUE(factory);
  TComPtr<IUnknown> control;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, control.PutVoid());
  ASSERT_EQ(hr, S_OK) << Hex(hr);
  factory.Reset();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a host still holds a control";
  control.Reset();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

} // namespace
} // namespace tavrel::test
