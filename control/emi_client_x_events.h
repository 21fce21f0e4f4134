// The outgoing side of EMIClientX: calling one IEMIClientXEvents member on the host's sink, and the
// item object that the two receive events carry.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>

namespace tavrel {

// DISPIDs of IEMIClientXEvents.
constexpr DISPID DispIdOnBusyChanged = 1;
constexpr DISPID DispIdOnLog = 5;
constexpr DISPID DispIdOnRxCommand = 10;
constexpr DISPID DispIdOnRxCommandBeforeAcknowledge = 11;

// Invokes the event as a method with positional arguments (args in the order of the event's
// parameters). Whatever the host's handler raises, and any failure of the call, is swallowed: a
// host's error must never reach the engine.
void FireSinkEvent(IDispatch* sink, DISPID id, VARIANTARG* args, UINT count) noexcept;

// The Item of a receive event, decided by the operation type alone: an EMIRetrieveDeliveryItem for
// 52, an EMIRetrieveDeliveryNotificationItem for 53 (VT_DISPATCH), Null for every other type. item
// must be empty; raises what the decoder raises, and then item stays empty.
void MakeItem(std::uint8_t aOT, const std::string& aData, VARIANT& item);

} // namespace tavrel
