// The library's entry points. DllMain makes the class factories when the library is loaded; the four
// exports are all a COM runtime or a registration tool calls.
#include <windows.h>
#include <olectl.h>

#include "control/class_factory.h"
#include "control/module.h"
#include "control/registration.h"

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

STDAPI DllRegisterServer() {
  try {
    tavrel::UpdateRegistry(true);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

STDAPI DllUnregisterServer() {
  try {
    tavrel::UpdateRegistry(false);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}
