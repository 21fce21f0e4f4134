/*
 * Writes and removes the COM registration of the module's classes and type libraries.
 * ClassRegistryValues derives the wanted values from the class table and the type library, and
 * UpdateRegistry uses that same list both ways: registering writes each value, unregistering
 * reduces the keys to their roots and deletes those trees. A new value therefore needs adding only
 * in AddClassValues, as long as its key lies under a root the class owns. Failures raise and stop
 * the work midway; what was already written or deleted is not rolled back.
 */
#include "control/registration.h"

#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <set>

#include "control/class_table.h"
#include "control/module.h"
#include "control/type_library.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "hosting/com/ole_error.h"

namespace tavrel {

namespace {

std::wstring GuidText(REFGUID guid) {
  // The braced form takes 38 characters and a NUL, so 40 is enough.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// The server's path as COM will read it: the short form when the long one holds a blank.
std::wstring ServerPath() {
  std::wstring path = ThisModuleFileName();
  if (path.find(L' ') == std::wstring::npos) return path;
  wchar_t shortPath[MAX_PATH];
  DWORD n = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
  // 0 means failure, and MAX_PATH or more means the buffer was too small; either way the long path
  // is used.
  return n > 0 && n < MAX_PATH ? std::wstring(shortPath, n) : path;
}

struct TCoClassNames {
  std::wstring Name;         // coclass name
  std::wstring Description;  // its documentation string
};

TCoClassNames CoClassNames(REFCLSID classId) {
  TBStr name, doc;
  OleCheck(TypeInfoOfGuid(classId)->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr));
  return {std::wstring(BStrView(name.Get())), std::wstring(BStrView(doc.Get()))};
}

void AddClassValues(const TClassEntry& entry, std::vector<TRegistryValue>& out) {
  const std::wstring clsid = GuidText(*entry.ClassId);
  const std::wstring classKey = L"CLSID\\" + clsid;
  const std::wstring server = ServerPath();
  auto add = [&](std::wstring key, std::wstring valueName, std::wstring data) {
    out.push_back({std::move(key), std::move(valueName), std::move(data)});
  };

  // A property page takes its name from the class table and gets no ProgID, version or type
  // library keys, so it ends before the library is read.
  if (entry.Kind == TClassKind::PropertyPage) {
    add(classKey, L"", std::wstring(entry.ClassName) + L" property page");
    add(classKey + L"\\InprocServer32", L"", server);
    if (entry.ThreadingModel) add(classKey + L"\\InprocServer32", L"ThreadingModel", entry.ThreadingModel);
    return;
  }

  TComPtr<ITypeLib> lib = LoadModuleTypeLib(TavrelTypeLibResource);
  TBStr libName;
  OleCheck(lib->GetDocumentation(MEMBERID_NIL, libName.Put(), nullptr, nullptr, nullptr));
  TLIBATTR* libAttr = nullptr;
  OleCheck(lib->GetLibAttr(&libAttr));
  // The attributes belong to the library until ReleaseTLibAttr, so the id and version are turned
  // into text first.
  const std::wstring libId = GuidText(libAttr->guid);
  const std::wstring version = std::to_wstring(libAttr->wMajorVerNum) + L"." + std::to_wstring(libAttr->wMinorVerNum);
  lib->ReleaseTLibAttr(libAttr);

  const TCoClassNames names = CoClassNames(*entry.ClassId);
  // The ProgID comes from the type library, not the class table: library name, dot, coclass name.
  // Renaming either one there changes the ProgID that gets registered.
  const std::wstring progId = std::wstring(BStrView(libName.Get())) + L"." + names.Name;

  add(classKey, L"", names.Description);
  add(classKey + L"\\InprocServer32", L"", server);
  if (entry.ThreadingModel) add(classKey + L"\\InprocServer32", L"ThreadingModel", entry.ThreadingModel);
  add(classKey + L"\\ProgID", L"", progId);
  add(progId, L"", names.Description);
  add(progId + L"\\Clsid", L"", clsid);
  add(classKey + L"\\Version", L"", version);
  add(classKey + L"\\TypeLib", L"", libId);
  if (entry.Kind == TClassKind::Control) {
    // An empty value still creates its key; here the key's presence is what counts.
    add(classKey + L"\\Control", L"", L"");
    add(classKey + L"\\MiscStatus", L"", L"0");
    add(classKey + L"\\MiscStatus\\1", L"", std::to_wstring(entry.MiscStatus));
    add(classKey + L"\\ToolboxBitmap32", L"", server + L"," + std::to_wstring(entry.ToolboxBitmapId));
    add(classKey + L"\\Verb", L"", L"");
    add(classKey + L"\\Verb\\0", L"", L"Properties,0,2");
  }
}

void Check(LSTATUS status) {
  // Registry functions return their error code instead of setting the last error, so the status
  // itself is converted.
  if (status != ERROR_SUCCESS) OleCheck(HRESULT_FROM_WIN32(status));
}

void WriteValue(const TRegistryValue& value) {
  TRegKey key;
  // Creates missing parent keys and opens an existing one, so the values can be written in any
  // order and registering again overwrites them.
  Check(RegCreateKeyExW(HKEY_CLASSES_ROOT, value.Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, key.Put(), nullptr));
  // An empty name stands for the key's default value. The size is in bytes and counts the
  // terminating NUL: "abc" takes (3 + 1) * 2 = 8.
  Check(RegSetValueExW(key.Get(), value.ValueName.empty() ? nullptr : value.ValueName.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.Data.c_str()),
                       static_cast<DWORD>((value.Data.size() + 1) * sizeof(wchar_t))));
}

void DeleteTree(const std::wstring& key) {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  // A key that is already gone is no error, so unregistering can be repeated or can finish a
  // partial registration.
  if (status != ERROR_FILE_NOT_FOUND) Check(status);
}

// The key a value belongs to, cut after its first level (CLSID\{...} or the ProgID).
std::wstring RootKey(const std::wstring& key) {
  // "CLSID\{...}\ProgID" is cut at the second backslash and gives "CLSID\{...}"; "Lib.Name\Clsid"
  // gives "Lib.Name", and a key without a backslash stays whole. The CLSID case is vital: cut at
  // its first level, the key passed to DeleteTree would be CLSID itself, with every class on the
  // machine.
  size_t cut = key.find(L'\\');
  if (key.compare(0, cut, L"CLSID") == 0) cut = key.find(L'\\', cut + 1);
  return key.substr(0, cut);
}

struct TLibIdentity {
  GUID Guid;
  WORD Major, Minor;
  LCID Locale;
  SYSKIND SysKind;
};

TLibIdentity IdentityOf(ITypeLib* lib) {
  TLIBATTR* attr = nullptr;
  OleCheck(lib->GetLibAttr(&attr));
  // Copied before the release, after which attr must not be read.
  TLibIdentity id{attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind};
  lib->ReleaseTLibAttr(attr);
  return id;
}

// Where the registry says the library lives; empty when it is not registered.
std::wstring RegisteredPath(const TLibIdentity& id) {
  TBStr path;
  if (FAILED(QueryPathOfRegTypeLib(id.Guid, id.Major, id.Minor, id.Locale, path.Put()))) return {};
  // The returned length may count terminating NULs; they are trimmed so that the result holds only
  // the path.
  std::wstring result(BStrView(path.Get()));
  while (!result.empty() && result.back() == L'\0') result.pop_back();
  return result;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // Compares ordinally and ignores case, independent of the user's locale. Only the spelling
  // counts: a short and a long path to one file differ.
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Tavrel's own library is always (un)registered. The string-list library is shared with other
// products: it is registered from this module only when no other registration exists (or the one
// there points at a file that is gone), and unregistered only when the registration is this module's.
void UpdateTypeLibrary(int resource, bool registering) {
  const std::wstring path = TypeLibResourcePath(resource);
  TComPtr<ITypeLib> lib = LoadModuleTypeLib(resource);
  const TLibIdentity id = IdentityOf(lib.Get());
  const std::wstring registered = RegisteredPath(id);
  // False when nothing is registered, as the registered path is then empty.
  const bool ours = SamePath(registered, path);
  if (registering) {
    if (resource != TavrelTypeLibResource && !registered.empty() && !ours) {
      TComPtr<ITypeLib> other;
      // REGKIND_NONE loads the library without registering it. If the load works, the other
      // registration is alive and stays as it is.
      if (SUCCEEDED(LoadTypeLibEx(registered.c_str(), REGKIND_NONE, other.Put()))) return;
    }
    OleCheck(RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(path.c_str()), nullptr));
  } else if (!registered.empty() && (ours || resource == TavrelTypeLibResource)) {
    OleCheck(UnRegisterTypeLib(id.Guid, id.Major, id.Minor, id.Locale, id.SysKind));
  }
}

} // namespace

std::vector<TRegistryValue> ClassRegistryValues() {
  std::vector<TRegistryValue> values;
  for (const TClassEntry& entry : ClassTable()) AddClassValues(entry, values);
  return values;
}

void UpdateRegistry(bool registering) {
  if (registering) {
    UpdateTypeLibrary(StdVclTypeLibResource, true);
    UpdateTypeLibrary(TavrelTypeLibResource, true);
    for (const TRegistryValue& value : ClassRegistryValues()) WriteValue(value);
  } else {
    std::set<std::wstring> roots;
    // Several values share a root, and the set keeps each root once. The whole list is built
    // before the first deletion.
    for (const TRegistryValue& value : ClassRegistryValues()) roots.insert(RootKey(value.Key));
    for (const std::wstring& root : roots) DeleteTree(root);
    UpdateTypeLibrary(TavrelTypeLibResource, false);
    UpdateTypeLibrary(StdVclTypeLibResource, false);
  }
}

} // namespace tavrel
