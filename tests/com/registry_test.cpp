// The registry as registration leaves it (Registered.*) and as unregistration leaves it
// (Unregistered.*). registration_test.sh runs regsvr32 and these suites in turn.
#include <gtest/gtest.h>

#include <ocidl.h>

#include <set>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "control/Tavrel_TLB.h"
#include "hosting/com/com_handles.h"

namespace tavrel::test {
namespace {

// These ids are compared as text with registry data and GuidText, so braces and capital letters
// count.
const char* const kLibId = "{E759FA7C-E140-4376-85EB-9CC6D2A781C1}";
const char* const kControlId = "{9D72CD8E-717F-4AA2-97A8-1D157B423999}";
const char* const kPageId = "{2F63699C-21C9-45CB-BB92-982483251448}";
const char* const kStdVclId = "{EE05DFE0-5549-11D0-9EA9-0020AF3D82DA}";
const char* const kInterfaces[] = {"{67650E98-C7C3-4BA7-BFBC-110531D324D7}", "{B5A0FABB-9F74-4874-89B2-FEA1326D67AC}",
                                   "{51DB963C-2086-4BEF-967F-C29A117B53D6}", "{BDC2A381-3C22-47CA-94D3-68AF6878117E}",
                                   "{EE05DFE2-5549-11D0-9EA9-0020AF3D82DA}"};

struct TClassRow {
  const char* ClassId;
  const char* ProgId;
};
// Each class id is paired with the name under which it is registered; the tests check both
// directions, from the id to the name and back.
const TClassRow kItemClasses[] = {
    {"{F567E0B6-F58A-452A-A770-3B2FFFE71B84}", "Tavrel.EMIRetrieveDeliveryItem"},
    {"{B7F0152D-12B3-4DD7-AB69-27E80A86C97F}", "Tavrel.EMIRetrieveDeliveryNotificationItem"},
};

// Widens character by character, which is right for ASCII only. The ids and names in these tests
// are ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A key counts as present if it can be opened for reading; every other result gives false.
bool KeyExists(HKEY root, const std::string& path) {
  TRegKey key;
  return RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// Every value below a key as "subkey|name=data" lines ("" for the key itself and default values);
// an empty key shows as "subkey|" so that keys without values count too.
void Collect(HKEY key, const std::string& prefix, std::set<std::string>& out) {
  bool any = false;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256, type = 0, size = 0;
    // The first call passes no data buffer and only learns the size and type. Any result but
    // success, normally the end of the list, stops the loop.
    if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    // Registry strings may be stored without a terminator, so there is room for one more
    // character. "Both" with its terminator takes 10 bytes, which gives 10 / 2 + 1 = 6 characters.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    // The first call replaced the capacity with the length of the name, so it has to be set again
    // or the second call would find the buffer too small.
    nameLen = 256;
    RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // Cuts at the first zero, so stored terminators do not become part of the text.
    data.resize(wcsnlen(data.c_str(), data.size()));
    // Data of another type shows as "?", so a value written with the wrong type fails the
    // comparison. A default value has an empty name: "subkey|=data".
    out.insert(prefix + "|" + Narrow(std::wstring_view(name, nameLen)) + "=" + (type == REG_SZ ? Narrow(data) : "?"));
    any = true;
  }
  if (!any) out.insert(prefix + "|");
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256;
    if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    TRegKey sub;
    // ASSERT leaves only this level of the recursion, and it needs the function to return void.
    ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, sub.Put()), ERROR_SUCCESS);
    Collect(sub.Get(), prefix + "\\" + Narrow(std::wstring_view(name, nameLen)), out);
  }
}

// A missing key gives an empty set, which differs from the single line "path|" of a key that
// exists but has no values.
std::set<std::string> Tree(const std::string& path) {
  TRegKey key;
  std::set<std::string> out;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(path).c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS)
    Collect(key.Get(), path, out);
  return out;
}

std::string ServerPath() { return Narrow(OcxPath()); }

TEST(Registered, ItemClassKeys) {
  for (const TClassRow& row : kItemClasses) {
    const std::string clsid = std::string("CLSID\\") + row.ClassId;
    // The sets are compared as a whole, so an extra key or value fails as surely as a missing one.
    // The first line ends in "|=", a default value that exists but is empty.
    const std::set<std::string> expected = {
        clsid + "|=",
        clsid + "\\InprocServer32|=" + ServerPath(),
        clsid + "\\InprocServer32|ThreadingModel=Both",
        clsid + "\\ProgID|=" + row.ProgId,
        clsid + "\\Version|=1.0",
        clsid + "\\TypeLib|=" + kLibId,
    };
    EXPECT_EQ(Tree(clsid), expected);
    const std::set<std::string> progId = {std::string(row.ProgId) + "|=",
                                          std::string(row.ProgId) + "\\Clsid|=" + row.ClassId};
    EXPECT_EQ(Tree(row.ProgId), progId);
  }
}

TEST(Registered, ControlClassKeys) {
  const std::string clsid = "CLSID\\{9D72CD8E-717F-4AA2-97A8-1D157B423999}";
  // The 206225 under MiscStatus\1 is 0x32591, the status that the hosting test reads from the live
  // control.
  const std::set<std::string> expected = {
      clsid + "|=TEMIClientX object",
      clsid + "\\InprocServer32|=" + ServerPath(),
      clsid + "\\InprocServer32|ThreadingModel=Both",
      clsid + "\\ProgID|=Tavrel.EMIClientX",
      clsid + "\\Version|=1.0",
      clsid + "\\TypeLib|=" + kLibId,
      clsid + "\\Control|=",
      clsid + "\\MiscStatus|=0",
      clsid + "\\MiscStatus\\1|=206225",
      clsid + "\\ToolboxBitmap32|=" + ServerPath() + ",1",
      clsid + "\\Verb|=",
      clsid + "\\Verb\\0|=Properties,0,2",
  };
  EXPECT_EQ(Tree(clsid), expected);
  EXPECT_EQ(Tree("Tavrel.EMIClientX"), (std::set<std::string>{"Tavrel.EMIClientX|=TEMIClientX object",
                                                              "Tavrel.EMIClientX\\Clsid|=" + std::string(kControlId)}));
}

TEST(Registered, PropertyPageKeys) {
  const std::string clsid = std::string("CLSID\\") + kPageId;
  // A page has no ProgID, version or threading model of its own; the exact comparison makes sure
  // that none is written.
  const std::set<std::string> expected = {
      clsid + "|=TEMIClientXPropertyPage property page",
      clsid + "\\InprocServer32|=" + ServerPath(),
  };
  EXPECT_EQ(Tree(clsid), expected);
}

TEST(Registered, ControlCreatedByProgIdIsIdle) {
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  {
    // The inner block releases the objects before OleUninitialize, because no COM pointer may be
    // used or released after that.
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"Tavrel.EMIClientX", &clsid), S_OK);
    EXPECT_EQ(GuidText(clsid), kControlId);
    TComPtr<IEMIClientX> control;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IEMIClientX, control.PutVoid());
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    EXPECT_EQ(control->IsBusy(), 0);

    // The same id as kPageId, in the binary form that CoCreateInstance needs.
    const CLSID page = {0x2F63699C, 0x21C9, 0x45CB, {0xBB, 0x92, 0x98, 0x24, 0x83, 0x25, 0x14, 0x48}};
    TComPtr<IPropertyPage> pageObject;
    hr = CoCreateInstance(page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, pageObject.PutVoid());
    EXPECT_EQ(hr, S_OK) << Hex(hr);
  }
  OleUninitialize();
}

TEST(Registered, TypeLibrariesPointIntoTheLibrary) {
  TBStr path;
  const GUID libId = {0xE759FA7C, 0xE140, 0x4376, {0x85, 0xEB, 0x9C, 0xC6, 0xD2, 0xA7, 0x81, 0xC1}};
  const GUID stdVcl = {0xEE05DFE0, 0x5549, 0x11D0, {0x9E, 0xA9, 0x00, 0x20, 0xAF, 0x3D, 0x82, 0xDA}};
  ASSERT_EQ(QueryPathOfRegTypeLib(libId, 1, 0, 0x409, path.Put()), S_OK);
  // c_str() ends the comparison at the first zero character, so a terminator counted in the BSTR's
  // length does not matter.
  EXPECT_EQ(Narrow(path.Get()).c_str(), ServerPath());
  ASSERT_EQ(QueryPathOfRegTypeLib(stdVcl, 4, 0, 0, path.Put()), S_OK);
  // The suffix selects a type library resource by number, so this library is found as resource 2
  // inside the server itself.
  EXPECT_EQ(Narrow(path.Get()).c_str(), ServerPath() + "\\2");
  for (const char* iid : kInterfaces) {
    std::string key = std::string("Interface\\") + iid;
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
  }
}

TEST(Registered, ItemsCreateByProgId) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  {
    // As with the control, the items live in a block of their own and are gone before
    // CoUninitialize.
    for (const TClassRow& row : kItemClasses) {
      CLSID clsid;
      ASSERT_EQ(CLSIDFromProgID(Wide(row.ProgId).c_str(), &clsid), S_OK) << row.ProgId;
      EXPECT_EQ(GuidText(clsid), row.ClassId);
      TComPtr<IDispatch> item;
      HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, item.PutVoid());
      ASSERT_EQ(hr, S_OK) << Hex(hr);
      UINT count = 0;
      EXPECT_EQ(item->GetTypeInfoCount(&count), S_OK);
      // 1 says that the object offers type information, and 0 would say that it does not.
      EXPECT_EQ(count, 1u);
    }
  }
  CoUninitialize();
}

// Holds only after unregistration has run. It covers the string-list library and its interface
// too, so no other copy may be registered at that time.
TEST(Unregistered, NothingOfTheLibraryRemains) {
  for (const TClassRow& row : kItemClasses) {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + row.ClassId)) << row.ClassId;
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, row.ProgId)) << row.ProgId;
  }
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kControlId));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Tavrel.EMIClientX"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kPageId));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("TypeLib\\") + kLibId));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("TypeLib\\") + kStdVclId));
  for (const char* iid : kInterfaces)
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("Interface\\") + iid)) << iid;
}

} // namespace
} // namespace tavrel::test

namespace tavrel::test {
namespace {

// The string-list library is shared with other products: a registration of another copy that
// exists is left alone by registering and by unregistering Tavrel.
const GUID kStdVcl = {0xEE05DFE0, 0x5549, 0x11D0, {0x9E, 0xA9, 0x00, 0x20, 0xAF, 0x3D, 0x82, 0xDA}};

// Z: is the drive under which Wine shows the Unix root, so "/opt/a.tlb" becomes "Z:\opt\a.tlb".
// The characters are widened one by one, which suits ASCII paths.
std::wstring OtherCopy() {
  std::string unix = TAVREL_STDVCL_PATH;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

TEST(SharedStdVcl, RegisterOtherCopy) {
  TComPtr<ITypeLib> lib;
  // REGKIND_NONE only loads the library. The registration is left to the explicit call below,
  // which stores the path it is given.
  ASSERT_EQ(LoadTypeLibEx(OtherCopy().c_str(), REGKIND_NONE, lib.Put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(OtherCopy().c_str()), nullptr), S_OK);
}

// Makes sense only between the two neighbouring tests. The registry keeps the state across
// processes, so this can run again after each step of registering or unregistering Tavrel.
TEST(SharedStdVcl, OtherCopyStaysRegistered) {
  TBStr path;
  ASSERT_EQ(QueryPathOfRegTypeLib(kStdVcl, 4, 0, 0, path.Put()), S_OK);
  EXPECT_EQ(Narrow(path.Get()).c_str(), Narrow(OtherCopy()));
}

TEST(SharedStdVcl, UnregisterOtherCopy) {
  // Version 4.0, language 0 and the platform must match the registration, or the entry is not
  // found.
  EXPECT_EQ(UnRegisterTypeLib(kStdVcl, 4, 0, 0, SYS_WIN32), S_OK);
}

} // namespace
} // namespace tavrel::test
