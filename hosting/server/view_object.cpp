// IViewObject2: a container that draws the control itself (a designer, a print) gets the same
// picture the window paints.
#include "hosting/server/activex_component.h"

namespace tavrel {

HRESULT TActiveXComponent::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw, LPCRECTL lprcBounds,
                                LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!hdcDraw || !lprcBounds) return E_INVALIDARG;
  if (!FControl) return E_UNEXPECTED;
  RECT bounds = {lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
  FControl->PaintTo(hdcDraw, bounds);
  return S_OK;
}

HRESULT TActiveXComponent::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) {
  // A null set with S_FALSE tells the container that the control has no palette for it to realize.
  if (ppColorSet) *ppColorSet = nullptr;
  return S_FALSE;
}

HRESULT TActiveXComponent::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
  if (pdwFreeze) *pdwFreeze = 0;
  // No picture is ever held, so the cookie is zero and Unfreeze has nothing to release.
  return E_NOTIMPL;
}

HRESULT TActiveXComponent::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT TActiveXComponent::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
  // One sink is held at a time: a new one replaces the last, and null ends the connection.
  FViewSink = pAdvSink;
  FViewAspects = aspects;
  FViewAdvf = advf;
  return S_OK;
}

HRESULT TActiveXComponent::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
  if (pAspects) *pAspects = FViewAspects;
  if (pAdvf) *pAdvf = FViewAdvf;
  // Detach passes the temporary's reference to the caller, who must release it, while FViewSink
  // stays set.
  if (ppAdvSink) *ppAdvSink = TComPtr<IAdviseSink>(FViewSink).Detach();
  return S_OK;
}

HRESULT TActiveXComponent::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) {
  // Index and target device are dropped, so the extent depends on the aspect alone.
  return GetExtent(dwDrawAspect, lpsizel);
}

} // namespace tavrel
