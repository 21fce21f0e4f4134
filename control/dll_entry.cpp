// The library's entry points. DllMain makes the class factories when the library is loaded; the four
// exports are all a COM runtime or a registration tool calls.
#include <windows.h>
#include <olectl.h>

#include "control/class_factory.h"
#include "control/module.h"
#include "control/registration.h"
#include "hosting/com/com_error.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) tavrel::FindFactory(GUID_NULL);
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  tavrel::TClassFactory* factory = tavrel::FindFactory(rclsid);
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return tavrel::ServerLockCount() > 0 ? S_FALSE : S_OK; }

// A failed registration answers the code its failure carries (a registry or type-library call's), else
// E_FAIL: regsvr32 shows that code, and nothing else reaches its user.
STDAPI DllRegisterServer() {
  return tavrel::ResultBoundary(E_FAIL, [] {
    tavrel::UpdateRegistry(true);
    return S_OK;
  });
}

STDAPI DllUnregisterServer() {
  return tavrel::ResultBoundary(E_FAIL, [] {
    tavrel::UpdateRegistry(false);
    return S_OK;
  });
}
