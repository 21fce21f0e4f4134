// IOleObject: the client site, verbs, the fixed extent, the registered misc status and the advise
// holder through which the container hears of closing.
#include <olectl.h>

#include "hosting/server/activex_component.h"

namespace tavrel {

// Converts the window's pixels to HIMETRIC, 2540 units to the inch, at the screen's current
// resolution. At 96 dpi, 26 pixels give 26 * 2540 / 96 = 687.9, which MulDiv rounds to 688; at 120
// dpi they give 550. Without a screen DC, 96 dpi is assumed.
SIZEL TActiveXComponent::ExtentHimetric() const {
  HDC screen = GetDC(nullptr);
  const int dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  const int dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  constexpr int size = TActiveXComponentControl::FixedSize;
  return {MulDiv(size, 2540, dpiX > 0 ? dpiX : 96), MulDiv(size, 2540, dpiY > 0 ? dpiY : 96)};
}

HRESULT TActiveXComponent::SetClientSite(IOleClientSite* pClientSite) {
  FClientSite = pClientSite;
  return S_OK;
}

HRESULT TActiveXComponent::GetClientSite(IOleClientSite** ppClientSite) {
  // The caller gets a reference of its own to release; with no site set the result is null and
  // still S_OK.
  if (!ppClientSite) return E_POINTER;
  *ppClientSite = TComPtr<IOleClientSite>(FClientSite).Detach();
  return S_OK;
}

HRESULT TActiveXComponent::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT TActiveXComponent::Close(DWORD dwSaveOption) {
  // The window leaves the container before anything is saved or announced. With no activation in
  // progress this does nothing.
  InPlaceDeactivate();
  // OLECLOSE_NOSAVE discards the changes; the two other options both save when the control is
  // dirty and has a site.
  if (FDirty && FClientSite && (dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE))
    FClientSite->SaveObject();
  if (FAdviseHolder) FAdviseHolder->SendOnClose();
  return S_OK;
}

HRESULT TActiveXComponent::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

HRESULT TActiveXComponent::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT TActiveXComponent::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

HRESULT TActiveXComponent::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

HRESULT TActiveXComponent::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND hwndParent, LPCRECT) {
  // The site passed with the verb only fills a gap: one set through SetClientSite is not replaced.
  if (pActiveSite && !FClientSite) FClientSite = pActiveSite;
  switch (iVerb) {
    case OLEIVERB_PRIMARY:
      // The registered primary verb is "Properties": a designer's double-click shows the pages; at
      // run time it activates like OLEIVERB_SHOW.
      if (!UserMode()) {
        ShowPropertyPages(hwndParent);
        return S_OK;
      }
      // The verb passed on is still OLEIVERB_PRIMARY, so this activates in place without the UI
      // activation that OLEIVERB_UIACTIVATE adds.
      return InPlaceActivate(iVerb);
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      return InPlaceActivate(iVerb);
    case OLEIVERB_HIDE:
      return InPlaceDeactivate();
    case OLEIVERB_PROPERTIES:
      ShowPropertyPages(hwndParent);
      return S_OK;
    default:
      // Positive numbers are the class's own verbs, and an unknown one gets the success code
      // OLEOBJ_S_INVALIDVERB. Unhandled negative ones, which OLE predefines, fail: 1 gives
      // OLEOBJ_S_INVALIDVERB, -6 gives E_NOTIMPL.
      return iVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

void TActiveXComponent::ShowPropertyPages(HWND parent) {
  CAUUID pages = {};
  // GetPages allocates the array only when there are pages, so this early return has nothing to
  // free.
  if (FAILED(GetPages(&pages)) || pages.cElems == 0) return;
  IUnknown* self = static_cast<IOleObject*>(this);
  OleCreatePropertyFrame(parent, 0, 0, nullptr, 1, &self, pages.cElems, pages.pElems, LOCALE_USER_DEFAULT, 0, nullptr);
  // The array from GetPages belongs to its caller; the property frame is modal, so the pages are
  // no longer needed once it returns.
  CoTaskMemFree(pages.pElems);
}

HRESULT TActiveXComponent::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (!ppEnumOleVerb) return E_POINTER;
  // Verbs come from the class's registry entries, so the list offered to a container depends on
  // registration, while DoVerb decides what is carried out.
  return OleRegEnumVerbs(*FClass.ClassId, ppEnumOleVerb);
}

HRESULT TActiveXComponent::Update() { return S_OK; }
HRESULT TActiveXComponent::IsUpToDate() { return S_OK; }

HRESULT TActiveXComponent::GetUserClassID(CLSID* pClsid) {
  if (!pClsid) return E_POINTER;
  *pClsid = *FClass.ClassId;
  return S_OK;
}

HRESULT TActiveXComponent::GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) {
  if (!pszUserType) return E_POINTER;
  return OleRegGetUserType(*FClass.ClassId, dwFormOfType, pszUserType);
}

HRESULT TActiveXComponent::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel) return E_POINTER;
  // The size is fixed: only the current extent is accepted.
  const SIZEL extent = ExtentHimetric();
  // The comparison is exact, in HIMETRIC: at 96 dpi 688 x 688 is accepted and 687 x 688 fails. A
  // container should pass back what GetExtent returned.
  return psizel->cx == extent.cx && psizel->cy == extent.cy ? S_OK : E_FAIL;
}

HRESULT TActiveXComponent::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_POINTER;
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *psizel = ExtentHimetric();
  return S_OK;
}

HRESULT TActiveXComponent::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
  if (!pdwConnection) return E_POINTER;
  *pdwConnection = 0;
  // The holder is made by the first Advise; until then Close has nobody to notify and Unadvise
  // reports no connection.
  if (!FAdviseHolder) {
    HRESULT hr = CreateOleAdviseHolder(FAdviseHolder.Put());
    if (FAILED(hr)) return hr;
  }
  return FAdviseHolder->Advise(pAdvSink, pdwConnection);
}

HRESULT TActiveXComponent::Unadvise(DWORD dwConnection) {
  if (!FAdviseHolder) return OLE_E_NOCONNECTION;
  return FAdviseHolder->Unadvise(dwConnection);
}

HRESULT TActiveXComponent::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (!ppenumAdvise) return E_POINTER;
  *ppenumAdvise = nullptr;
  // No holder means no sink was ever advised: success with a null enumerator, which the caller has
  // to check for.
  if (!FAdviseHolder) return S_OK;
  return FAdviseHolder->EnumAdvise(ppenumAdvise);
}

HRESULT TActiveXComponent::GetMiscStatus(DWORD, DWORD* pdwStatus) {
  if (!pdwStatus) return E_POINTER;
  *pdwStatus = FClass.MiscStatus;
  return S_OK;
}

HRESULT TActiveXComponent::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

} // namespace tavrel
