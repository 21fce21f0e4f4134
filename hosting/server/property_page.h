// TPropertyPage: the OLE property-page side of a page form. A property frame (OleCreatePropertyFrame
// or a development tool) hands the page its site and the objects to edit, asks it for its title and
// size, and has it create, move, show and destroy its window inside the frame. A derived page builds
// its controls on that window and implements the two data operations: fill the page from the edited
// object, and write the page back into it.
//
// The page lives in its creator's apartment (no threading model is registered): every member runs on
// the frame's thread, so nothing here is locked.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <utility>
#include <vector>

#include "hosting/com/com_error.h"
#include "hosting/com/com_handles.h"

namespace tavrel {

// How the page's form was designed: its title and client size in pixels at DesignDpi.
struct TPageForm {
  const wchar_t* Title;
  SIZE DesignSize;
  int DesignDpi;
};

class TPropertyPage : public IPropertyPage {
public:
  TPropertyPage(const TPropertyPage&) = delete;
  TPropertyPage& operator=(const TPropertyPage&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override;

  // IPropertyPage
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT cmdShow) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override;
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

protected:
  explicit TPropertyPage(const TPageForm& form) : FForm(form) {}
  virtual ~TPropertyPage();

  // Builds the page's controls on its freshly created window.
  virtual void CreateControls(HWND page) = 0;
  // Places the controls for the page's new client size.
  virtual void Resize(int width, int height) = 0;
  // Fills the page from OleObject().
  virtual void UpdatePropertyPage() = 0;
  // Writes the page into OleObject().
  virtual void UpdateObject() = 0;

  // The object being filled from or written to: the first edited object while filling, each in turn
  // while applying.
  IDispatch* OleObject() const { return FOleObject; }
  HWND Handle() const { return FHandle; }
  // A design-size length in pixels at the screen's resolution.
  int Scale(int designPixels) const;
  // The page's controls call this when the user changes something: the page is dirty, and the frame
  // learns so (it enables its Apply button).
  void Modified();
  // Destroys the page window if there is one; a derived page calls it first in its destructor, while
  // the controls it owns are still whole.
  void DestroyPage();

private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Fill();
  // The boundary of every IPropertyPage member that can fail.
  template <class Body>
  HRESULT Guard(Body&& body) noexcept {
    return ComBoundary(IID_IPropertyPage, nullptr, std::forward<Body>(body));
  }

  const TPageForm& FForm;
  ULONG FRefCount = 1;
  TComPtr<IPropertyPageSite> FSite;
  std::vector<TComPtr<IDispatch>> FObjects;
  IDispatch* FOleObject = nullptr;  // one of FObjects, during a data operation
  HWND FHandle = nullptr;           // the page window while active; destroyed by Deactivate or the destructor
  bool FDirty = false;
  bool FFilling = false;            // the page's own changes to its controls do not make it dirty
};

} // namespace tavrel
