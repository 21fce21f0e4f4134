// TEMIClientXPropertyPage: edits a control's parameter list as plain text, one NAME=VALUE line per
// line of its one multi-line edit. It reaches the control late bound (Params, Count, Clear, Add), so
// every change lands in the control's list at once; nothing is cached in the page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "control/module.h"
#include "hosting/server/property_page.h"

namespace tavrel {

// The page's class; it is not in the type library (a page is no automation class).
extern const CLSID CLSID_EMIClientXPropertyPage;

class TEMIClientXPropertyPage final : public TPropertyPage {
public:
  static HRESULT CreateInstance(REFIID riid, void** ppv);

  TEMIClientXPropertyPage();
  ~TEMIClientXPropertyPage() override;

protected:
  void CreateControls(HWND page) override;
  void Resize(int width, int height) override;
  void UpdatePropertyPage() override;
  void UpdateObject() override;

private:
  TServerObjectRef FServerRef;
  HWND FParams = nullptr;  // the edit, a child of the page window (destroyed with it)
  HFONT FFont = nullptr;   // owned; outlives the edit that uses it
};

// The lines of an edit's text as a list sees them: broken at CR LF, CR or LF; a break at the very end
// starts no further line, and an empty text has no lines.
std::vector<std::wstring> TextLines(const std::wstring& text);

} // namespace tavrel
