#include "control/emi_client_x_proxy.h"

#include "hosting/com/ansi_text.h"
#include "hosting/com/ole_error.h"

namespace tavrel::host {

namespace {

constexpr DISPID kEventDispIds[] = {1, 5, 10, 11};

// Argument i of an event counted from the first declared one (IDispatch passes them last first).
VARIANTARG& Arg(DISPPARAMS& params, UINT i) {
  if (i >= params.cArgs) throw EOleSysError("An event came with too few arguments", DISP_E_BADPARAMCOUNT);
  return params.rgvarg[params.cArgs - 1 - i];
}

// A by-value argument converted to the declared type.
template <VARTYPE Type>
VARIANT Value(DISPPARAMS& params, UINT i) {
  VARIANT v;
  VariantInit(&v);
  OleCheck(VariantChangeType(&v, &Arg(params, i), 0, Type));
  return v;
}

std::uint8_t Byte(DISPPARAMS& params, UINT i) { return Value<VT_UI1>(params, i).bVal; }
VARIANT_BOOL Bool(DISPPARAMS& params, UINT i) { return Value<VT_BOOL>(params, i).boolVal; }

std::wstring Text(DISPPARAMS& params, UINT i) {
  VARIANT v = Value<VT_BSTR>(params, i);
  std::wstring text(BStrView(v.bstrVal));
  VariantClear(&v);
  return text;
}

// A by-reference argument: what the handler stores goes straight back to the control.
VARIANT& ItemRef(DISPPARAMS& params, UINT i) {
  VARIANTARG& a = Arg(params, i);
  if (a.vt != (VT_BYREF | VT_VARIANT) || !a.pvarVal) throw EOleSysError("Item came not by reference", DISP_E_TYPEMISMATCH);
  return *a.pvarVal;
}

LONG& FlagRef(DISPPARAMS& params, UINT i) {
  VARIANTARG& a = Arg(params, i);
  if (a.vt != (VT_BYREF | VT_I4) || !a.plVal) throw EOleSysError("Processed came not by reference", DISP_E_TYPEMISMATCH);
  return *a.plVal;
}

} // namespace

const TControlData TEMIClientX::ControlData = {&CLSID_EMIClientX, &DIID_IEMIClientXEvents, 4, kEventDispIds, 0, 401};

TEMIClientX::TEMIClientX() : TOleComponent(ControlData) {}

TEMIClientX::~TEMIClientX() { DisconnectEvents(); }

IEMIClientX* TEMIClientX::DefaultInterface() {
  if (!FDefaultInterface) {
    TComPtr<IEMIClientX> found;
    OleCheck(ControlDispatch()->QueryInterface(IID_IEMIClientX, found.PutVoid()));
    FDefaultInterface = found;
  }
  return FDefaultInterface.Get();
}

TComPtr<IStrings> TEMIClientX::Params() {
  TComPtr<IStrings> value;
  OleCheck(DefaultInterface()->get_Params(value.Put()));
  return value;
}

void TEMIClientX::SetParams(IStrings* value) { OleCheck(DefaultInterface()->put_Params(value)); }

DATE TEMIClientX::Submit(const std::wstring& targetNumber, const std::wstring& sourceNumber, const std::wstring& msg,
                         VARIANT_BOOL binary, std::uint8_t mcls, std::uint8_t pid, std::uint8_t nt, std::uint8_t rpi,
                         DATE validity) {
  TBStr target = WideToBStr(targetNumber), source = WideToBStr(sourceNumber), text = WideToBStr(msg);
  return DefaultInterface()->Submit(target.Get(), source.Get(), text.Get(), binary, mcls, pid, nt, rpi, validity);
}

VARIANT_BOOL TEMIClientX::TestConnection() { return DefaultInterface()->TestConnection(); }

// Each handler is called through a copy: a host may let go of the proxy inside it (closing a form from
// an event), which destroys the slot the handler was taken from; nothing of the proxy is touched after.
void TEMIClientX::InvokeEvent(int index, DISPPARAMS& params) {
  switch (index) {
    case 0:  // OnBusyChanged(Busy)
      if (auto handler = OnBusyChanged) handler(*this, Bool(params, 0));
      break;
    case 1:  // OnLog(Channel, Buff)
      if (auto handler = OnLog) handler(*this, Byte(params, 0), Text(params, 1));
      break;
    case 2:  // OnRxCommand(OT, TRN, Result, Data, Item)
      if (auto handler = OnRxCommand)
        handler(*this, Byte(params, 0), Byte(params, 1), Bool(params, 2), Text(params, 3), ItemRef(params, 4));
      break;
    case 3:  // OnRxCommandBeforeAcknowledge(OT, TRN, Result, Data, Item, Processed)
      if (auto handler = OnRxCommandBeforeAcknowledge)
        handler(*this, Byte(params, 0), Byte(params, 1), Bool(params, 2), Text(params, 3), ItemRef(params, 4),
                FlagRef(params, 5));
      break;
    default:
      break;
  }
}

} // namespace tavrel::host
