// TControlData: what the host-side wrapper needs to create a control and route its events, one
// constant record per proxy class.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace tavrel::host {

struct TControlData {
  const CLSID* ClassId;        // the coclass, created in-process
  const IID* EventIID;         // the outgoing dispinterface the event sink answers
  int EventCount;
  const DISPID* EventDispIds;  // EventCount entries: the event with the i-th DISPID goes to handler slot i
  DWORD Flags;
  int Version;
};

} // namespace tavrel::host
