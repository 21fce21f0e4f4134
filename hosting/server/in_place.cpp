// IOleInPlaceObject and IOleInPlaceActiveObject: in-place activation moves the window from the
// parking window into the container's window at the position the site gives, at its fixed size;
// deactivation parks it again.
#include "hosting/server/activex_component.h"

namespace tavrel {

// A set FInPlaceSite marks the control as active, so the site is negotiated with once. After
// OLEIVERB_SHOW, a later OLEIVERB_UIACTIVATE skips that block and only raises OnUIActivate.
HRESULT TActiveXComponent::InPlaceActivate(LONG verb) {
  if (!FClientSite) return E_UNEXPECTED;
  if (!FInPlaceSite) {
    auto site = FClientSite.Query<IOleInPlaceSite>();
    if (!site) return E_NOINTERFACE;
    if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
    HRESULT hr = site->OnInPlaceActivate();
    if (FAILED(hr)) return hr;
    // Kept only after the site has accepted the activation: a refusal above leaves the control
    // inactive, and the next verb starts afresh.
    FInPlaceSite = site;
    HWND parent = nullptr;
    site->GetWindow(&parent);
    TComPtr<IOleInPlaceFrame> frame;
    TComPtr<IOleInPlaceUIWindow> document;
    RECT position = {}, clip = {};
    OLEINPLACEFRAMEINFO frameInfo = {sizeof(OLEINPLACEFRAMEINFO)};
    site->GetWindowContext(frame.Put(), document.Put(), &position, &clip, &frameInfo);
    if (parent) FControl->SetParentWindow(parent);
    // Only the corner is used, because the window keeps its fixed size.
    FControl->MoveTo(position.left, position.top);
  }
  if (verb == OLEIVERB_UIACTIVATE && !FUIActive) {
    FUIActive = true;
    FInPlaceSite->OnUIActivate();
  }
  return S_OK;
}

HRESULT TActiveXComponent::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_POINTER;
  *phwnd = FControl ? FControl->Handle() : nullptr;
  return *phwnd ? S_OK : E_FAIL;
}

HRESULT TActiveXComponent::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT TActiveXComponent::InPlaceDeactivate() {
  if (!FInPlaceSite) return S_OK;
  // Must come before the site is dropped, since OnUIDeactivate is sent through FInPlaceSite.
  UIDeactivate();
  FControl->SetParentWindow(nullptr);
  // The local reference keeps the site alive for the last notification. The member is cleared
  // first, so a site that calls InPlaceDeactivate again from inside it returns at the check above.
  TComPtr<IOleInPlaceSite> site = FInPlaceSite;
  FInPlaceSite.Reset();
  site->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT TActiveXComponent::UIDeactivate() {
  if (!FUIActive) return S_OK;
  FUIActive = false;
  if (FInPlaceSite) FInPlaceSite->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT TActiveXComponent::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (!lprcPosRect) return E_POINTER;
  FControl->MoveTo(lprcPosRect->left, lprcPosRect->top);
  return S_OK;
}

HRESULT TActiveXComponent::ReactivateAndUndo() { return INPLACE_E_NOTUNDOABLE; }
// S_FALSE tells the container that the keystroke was not used, so it goes on handling it.
HRESULT TActiveXComponent::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT TActiveXComponent::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT TActiveXComponent::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT TActiveXComponent::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT TActiveXComponent::EnableModeless(BOOL) { return S_OK; }

} // namespace tavrel
