// TOleControl: the host-side wrapper of an ActiveX control. It creates the control in-process from the
// class identifier of its control data and gives it its client site at once (the control's status asks
// for the site first). Completion waits for the first use (the control's IDispatch or OLE object): the
// control's state is initialised as new, its IOleControl and IDispatch are taken, the site is connected
// as its property-change sink and the event sink for its event interface, and the ambient properties
// are announced with OnAmbientPropertyChange(-1); the ambient user mode is true. Events arrive only
// from then on. Destruction disconnects both sinks, closes and unsites the control and releases it.
//
// Threads: the thread that created the wrapper, which must be in a single-threaded apartment, uses
// it; the event sink calls InvokeEvent on whichever thread the control raises an event.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <string>

#include "hosting/com/com_handles.h"
#include "hosting/container/control_data.h"
#include "hosting/container/control_event_sink.h"
#include "hosting/container/host_site.h"

namespace tavrel::host {

class TOleControl : protected TEventTarget {
public:
  virtual ~TOleControl();
  TOleControl(const TOleControl&) = delete;
  TOleControl& operator=(const TOleControl&) = delete;

  // The control's IDispatch and OLE object; the first use completes the control.
  IDispatch* ControlDispatch();
  IOleObject* OleObject();
  bool Completed() const { return FCompleted; }

  // Generic property access by DISPID through IDispatch; a failure raises EOleSysError with the
  // control's own description when it gave one.
  bool GetBoolProp(DISPID id);
  void SetBoolProp(DISPID id, bool value);

  // The event sink as the control sees it (tests call it as the control would).
  IDispatch* EventSink() const { return FEventSink.Get(); }

  // The visual properties of a control on a form, kept for the form; the control never sees them.
  std::string Name() const { return FName; }
  void SetName(std::string value) { FName = std::move(value); }
  int Tag() const { return FTag; }
  void SetTag(int value) { FTag = value; }
  int Left() const { return FLeft; }
  void SetLeft(int value) { FLeft = value; }
  int Top() const { return FTop; }
  void SetTop(int value) { FTop = value; }
  int Width() const { return FWidth; }
  void SetWidth(int value) { FWidth = value; }
  int Height() const { return FHeight; }
  void SetHeight(int value) { FHeight = value; }
  std::string Hint() const { return FHint; }
  void SetHint(std::string value) { FHint = std::move(value); }
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int value) { FHelpContext = value; }
  int Cursor() const { return FCursor; }
  void SetCursor(int value) { FCursor = value; }
  bool Visible() const { return FVisible; }

protected:
  // Creates the control; raises EOleSysError when its class is not registered or cannot be created.
  explicit TOleControl(const TControlData& data);
  // Ends event delivery, waiting for an event in progress on another thread (and serving what its
  // handler asks of this thread meanwhile, control_event_sink.h); a proxy calls it first thing in its
  // destructor, before its handler slots go. Safe to call twice.
  void DisconnectEvents();

private:
  void Complete();

  const TControlData& FData;
  TComPtr<THostSite> FSite;
  TComPtr<TControlEventSink> FEventSink;
  TComPtr<IOleObject> FOleObject;
  TComPtr<IOleControl> FOleControl;          // set by Complete()
  TComPtr<IDispatch> FControlDispatch;       // set by Complete()
  TComPtr<IConnectionPoint> FEventPoint;     // set by Complete()
  DWORD FEventCookie = 0;
  TComPtr<IConnectionPoint> FPropertyPoint;  // set by Complete() when the control offers one
  DWORD FPropertyCookie = 0;
  bool FCompleted = false;

  std::string FName;
  int FTag = 0, FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0, FHelpContext = 0, FCursor = 0;
  std::string FHint;
  bool FVisible = false;  // invisible at run time
};

} // namespace tavrel::host
