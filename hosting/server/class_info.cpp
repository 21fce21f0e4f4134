// IProvideClassInfo2 and ISpecifyPropertyPages: what a container learns about the control's class.
#include <new>
#include <vector>

#include "hosting/com/com_error.h"
#include "hosting/server/activex_component.h"

namespace tavrel {

HRESULT TActiveXComponent::GetClassInfo(ITypeInfo** ppTI) {
  if (!ppTI) return E_POINTER;
  *ppTI = FClass.ClassTypeInfo;
  if (!*ppTI) return E_NOTIMPL;
  (*ppTI)->AddRef();
  return S_OK;
}

HRESULT TActiveXComponent::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *pGUID = GUID_NULL;
    return E_INVALIDARG;
  }
  *pGUID = *FClass.EventsId;
  return S_OK;
}

HRESULT TActiveXComponent::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  // A descendant's failure to name its pages: E_UNEXPECTED unless it carries its own code.
  return ResultBoundary(E_UNEXPECTED, [&]() -> HRESULT {
    std::vector<CLSID> pages;
    DefinePropertyPages(pages);
    if (pages.empty()) return S_OK;
    auto* elems = static_cast<GUID*>(CoTaskMemAlloc(pages.size() * sizeof(GUID)));
    if (!elems) return E_OUTOFMEMORY;
    for (size_t i = 0; i < pages.size(); ++i) elems[i] = pages[i];
    pPages->cElems = static_cast<ULONG>(pages.size());
    pPages->pElems = elems;
    return S_OK;
  });
}

} // namespace tavrel
