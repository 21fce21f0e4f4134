// IOleControl: the container's ambient user mode decides between the hidden run-mode window and the
// visible design-mode icon; FreezeEvents(FALSE) tells descendants that events flow again.
#include "hosting/com/com_error.h"
#include "hosting/server/activex_component.h"

namespace tavrel {

namespace {

// Reads an ambient property as a Boolean; false when the container does not answer.
bool ReadAmbientBool(IDispatch* ambient, DISPID id, VARIANT_BOOL& value) {
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  if (FAILED(ambient->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                             nullptr)))
    return false;
  bool ok = SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BOOL));
  if (ok) value = result.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
  VariantClear(&result);
  return ok;
}

} // namespace

HRESULT TActiveXComponent::GetControlInfo(CONTROLINFO* pCI) {
  if (!pCI) return E_POINTER;
  pCI->cb = sizeof(CONTROLINFO);
  pCI->hAccel = nullptr;
  pCI->cAccel = 0;
  pCI->dwFlags = 0;
  return S_OK;
}

HRESULT TActiveXComponent::OnMnemonic(MSG*) { return S_OK; }

HRESULT TActiveXComponent::OnAmbientPropertyChange(DISPID dispID) {
  const HRESULT result = S_OK;
  if (dispID != DISPID_UNKNOWN && dispID != DISPID_AMBIENT_USERMODE) return result;
  if (!FClientSite) return result;
  auto ambient = FClientSite.Query<IDispatch>();
  if (!ambient) return result;
  VARIANT_BOOL userMode = FUserMode;
  if (!ReadAmbientBool(ambient.Get(), DISPID_AMBIENT_USERMODE, userMode)) return result;
  FUserMode = userMode;
  // Containers ignore what this call answers (it is a notification): a descendant's failure to
  // redraw its window has nobody to be reported to, and the next change tries again.
  SilentBoundary([&] { UpdateDesignWindow(); });
  return result;
}

HRESULT TActiveXComponent::FreezeEvents(BOOL bFreeze) {
  if (bFreeze)
    ++FFreezeCount;
  else if (FFreezeCount > 0)
    --FFreezeCount;
  // A notification as well: the container goes on whatever a descendant's catching up on held events
  // does, and that descendant reports its own failures through its events.
  if (!bFreeze) SilentBoundary([&] { EventsUnfrozen(); });
  return S_OK;
}

} // namespace tavrel
