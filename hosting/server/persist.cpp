// IPersistStreamInit: the base state (a signature and the window's extent) comes first, then the
// descendant's own state, read back in the same order. A failure that carries no code of its own
// reads as E_FAIL, what a container expects of a stream it cannot use.
#include "hosting/com/com_error.h"
#include "hosting/com/ole_error.h"
#include "hosting/com/stream_io.h"
#include "hosting/server/activex_component.h"

namespace tavrel {

HRESULT TActiveXComponent::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = *FClass.ClassId;
  return S_OK;
}

HRESULT TActiveXComponent::IsDirty() { return FDirty ? S_OK : S_FALSE; }

HRESULT TActiveXComponent::Load(LPSTREAM pStm) {
  if (!pStm) return E_POINTER;
  return ResultBoundary(E_FAIL, [&] {
    DWORD base[3];
    StreamReadExact(pStm, base, BaseStateSize);
    if (base[0] != BaseStateSignature) throw EOleSysError("Invalid stream format", E_FAIL);
    LoadState(pStm);
    FDirty = false;
    return S_OK;
  });
}

HRESULT TActiveXComponent::Save(LPSTREAM pStm, BOOL fClearDirty) {
  if (!pStm) return E_POINTER;
  return ResultBoundary(E_FAIL, [&] {
    const SIZEL extent = ExtentHimetric();
    const DWORD base[3] = {BaseStateSignature, static_cast<DWORD>(extent.cx), static_cast<DWORD>(extent.cy)};
    StreamWrite(pStm, base, BaseStateSize);
    SaveState(pStm);
    if (fClearDirty) FDirty = false;
    return S_OK;
  });
}

HRESULT TActiveXComponent::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (pCbSize) pCbSize->QuadPart = 0;
  return E_NOTIMPL;
}

HRESULT TActiveXComponent::InitNew() {
  FDirty = false;
  return S_OK;
}

namespace {
constexpr wchar_t kContentsStream[] = L"CONTENTS";
} // namespace

HRESULT TActiveXComponent::InitNew(IStorage* pStg) { return pStg ? S_OK : E_POINTER; }

HRESULT TActiveXComponent::Load(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  TComPtr<IStream> stream;
  HRESULT hr = pStg->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put());
  return FAILED(hr) ? hr : Load(stream.Get());
}

HRESULT TActiveXComponent::Save(IStorage* pStgSave, BOOL fSameAsLoad) {
  if (!pStgSave) return E_POINTER;
  TComPtr<IStream> stream;
  HRESULT hr = pStgSave->CreateStream(kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                      stream.Put());
  return FAILED(hr) ? hr : Save(stream.Get(), fSameAsLoad);
}

HRESULT TActiveXComponent::SaveCompleted(IStorage*) { return S_OK; }
HRESULT TActiveXComponent::HandsOffStorage() { return S_OK; }

} // namespace tavrel
