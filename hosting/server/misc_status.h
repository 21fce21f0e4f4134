// The OLEMISC status a component served as a control registers: invisible at run time, a simple
// frame that acts like a label, plus the flags every control of this framework carries.
#pragma once

#include <windows.h>
#include <oleidl.h>

namespace tavrel {

// Added by the component factory to what the class passes.
constexpr DWORD ComponentMiscStatus = OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL | OLEMISC_INVISIBLEATRUNTIME;
// Added by every control factory.
constexpr DWORD ControlMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                                    OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;

constexpr DWORD ComponentControlMiscStatus(DWORD classMiscStatus) {
  return classMiscStatus | ComponentMiscStatus | ControlMiscStatus;
}
static_assert(ComponentControlMiscStatus(0) == 0x32591);

} // namespace tavrel
