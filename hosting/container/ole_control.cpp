/*
 * Drives a control through COM and turns its failures into exceptions. Property access goes
 * through ControlDispatch, so the first read or write also runs Complete and can raise its errors.
 * On destruction events stop first, then property notifications, and the control is closed before
 * it loses its site.
 */
#include "hosting/container/ole_control.h"

#include "hosting/com/ansi_text.h"
#include "hosting/com/ole_error.h"

namespace tavrel::host {

namespace {

// A failing Invoke as an error: the control's description when it raised one, the system's text else.
[[noreturn]] void RaiseInvokeError(HRESULT hr, EXCEPINFO& excep) {
  TBStr source(excep.bstrSource), description(excep.bstrDescription), help(excep.bstrHelpFile);
  // A control may leave scode at 0 and report its error in wCode; E_FAIL then keeps the exception
  // from carrying a success code.
  if (hr == DISP_E_EXCEPTION && description.Get())
    throw EOleSysError(BStrToAnsi(description.Get()), excep.scode ? excep.scode : E_FAIL);
  OleCheck(hr);
  throw EOleSysError("Unexpected failure", hr);
}

} // namespace

TOleControl::TOleControl(const TControlData& data)
    : FData(data), FSite(TComPtr<THostSite>::Attach(new THostSite(true))),
      FEventSink(TComPtr<TControlEventSink>::Attach(new TControlEventSink(data, *this))) {
  // An exception here skips the destructor and leaves only the members to release what they hold;
  // no sink is connected yet that would need an Unadvise.
  OleCheck(CoCreateInstance(*data.ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, FOleObject.PutVoid()));
  OleCheck(FOleObject->SetClientSite(FSite.Get()));
}

void TOleControl::DisconnectEvents() {
  if (FEventPoint) FEventPoint->Unadvise(FEventCookie);
  FEventPoint.Reset();
  FEventSink->Detach();  // waits for an event still in progress on another thread
}

TOleControl::~TOleControl() {
  DisconnectEvents();
  if (FPropertyPoint) FPropertyPoint->Unadvise(FPropertyCookie);
  if (FOleObject) {
    FOleObject->Close(OLECLOSE_NOSAVE);
    FOleObject->SetClientSite(nullptr);
  }
}

// The pointer is borrowed: the wrapper keeps the reference, so the caller must not release it.
IDispatch* TOleControl::ControlDispatch() {
  Complete();
  return FControlDispatch.Get();
}

IOleObject* TOleControl::OleObject() {
  Complete();
  return FOleObject.Get();
}

void TOleControl::Complete() {
  if (FCompleted) return;
  if (auto persist = FOleObject.Query<IPersistStreamInit>()) OleCheck(persist->InitNew());
  FOleControl = FOleObject.Query<IOleControl>();
  FControlDispatch = FOleObject.Query<IDispatch>();
  if (!FControlDispatch) OleCheck(E_NOINTERFACE);
  auto points = FOleObject.Query<IConnectionPointContainer>();
  if (points && SUCCEEDED(points->FindConnectionPoint(IID_IPropertyNotifySink, FPropertyPoint.Put()))) {
    // The cast picks one of the site's three IUnknown bases. This connection is optional: on
    // failure the point is dropped, so the destructor won't Unadvise a connection that was never
    // made.
    if (FAILED(FPropertyPoint->Advise(static_cast<IPropertyNotifySink*>(FSite.Get()), &FPropertyCookie)))
      FPropertyPoint.Reset();
  }
  if (!points) OleCheck(E_NOINTERFACE);
  OleCheck(points->FindConnectionPoint(*FData.EventIID, FEventPoint.Put()));
  const HRESULT advised = FEventPoint->Advise(static_cast<IDispatch*>(FEventSink.Get()), &FEventCookie);
  if (FAILED(advised)) {
    // DisconnectEvents takes a set FEventPoint for a live connection, so it is cleared before the
    // error is raised.
    FEventPoint.Reset();
    OleCheck(advised);
  }
  if (FOleControl) FOleControl->OnAmbientPropertyChange(DISPID_UNKNOWN);
  FCompleted = true;
}

bool TOleControl::GetBoolProp(DISPID id) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  EXCEPINFO excep = {};
  const HRESULT hr =
      ControlDispatch()->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, &excep, nullptr);
  if (FAILED(hr)) RaiseInvokeError(hr, excep);
  // A VT_I4 of 5 becomes VARIANT_TRUE and gives true. The result is read before VariantClear, and
  // a failed conversion raises only after it, so the value isn't leaked.
  const HRESULT converted = VariantChangeType(&value, &value, 0, VT_BOOL);
  const bool result = SUCCEEDED(converted) && value.boolVal != VARIANT_FALSE;
  VariantClear(&value);
  OleCheck(converted);
  return result;
}

void TOleControl::SetBoolProp(DISPID id, bool value) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BOOL;
  arg.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  // IDispatch expects the new value of a property put as an argument named DISPID_PROPERTYPUT,
  // hence one argument, one of them named.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&arg, &named, 1, 1};
  EXCEPINFO excep = {};
  const HRESULT hr =
      ControlDispatch()->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, &excep, nullptr);
  if (FAILED(hr)) RaiseInvokeError(hr, excep);
}

} // namespace tavrel::host
