#include "control/emi_client_x_property_page.h"

#include <algorithm>

#include "control/late_bound.h"
#include "hosting/com/com_error.h"
#include "hosting/com/ole_error.h"

namespace tavrel {

const CLSID CLSID_EMIClientXPropertyPage = {
    0x2F63699C, 0x21C9, 0x45CB, {0xBB, 0x92, 0x98, 0x24, 0x83, 0x25, 0x14, 0x48}};

namespace {

// The page as designed: 299 x 232 at 120 pixels per inch, the edit 10 pixels in from the top left
// and growing with the page.
const TPageForm kForm = {L"Params", {299, 232}, 120};
const int kMargin = 10;
const int kFontHeight = -14;  // "MS Sans Serif" at the design resolution

} // namespace

std::vector<std::wstring> TextLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

HRESULT TEMIClientXPropertyPage::CreateInstance(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return ComBoundary(IID_IPropertyPage, nullptr, [&] {
    auto* page = new TEMIClientXPropertyPage();
    HRESULT hr = page->QueryInterface(riid, ppv);
    page->Release();
    return hr;
  });
}

TEMIClientXPropertyPage::TEMIClientXPropertyPage() : TPropertyPage(kForm) {}

TEMIClientXPropertyPage::~TEMIClientXPropertyPage() {
  DestroyPage();
  if (FFont) DeleteObject(FFont);
}

void TEMIClientXPropertyPage::CreateControls(HWND page) {
  // Word wrap stays on (vertical scroll bar only); the lines applied are the text's own, never the
  // wrapped rows on screen, so a long value is never cut in two.
  FParams = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                                ES_WANTRETURN,
                            0, 0, 0, 0, page, nullptr, nullptr, nullptr);
  if (!FParams) OleCheck(E_FAIL);
  if (!FFont) {
    FFont = CreateFontW(Scale(kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                        L"MS Sans Serif");
  }
  if (FFont) SendMessageW(FParams, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
}

void TEMIClientXPropertyPage::Resize(int width, int height) {
  if (!FParams) return;  // the page window sizes itself before its controls exist
  const int margin = Scale(kMargin);
  MoveWindow(FParams, margin, margin, std::max(0, width - 2 * margin), std::max(0, height - 2 * margin), TRUE);
}

void TEMIClientXPropertyPage::UpdatePropertyPage() {
  SetWindowTextW(FParams, L"");
  TVariant params, count;
  GetProperty(OleObject(), L"Params", params);
  GetProperty(DispatchOf(params), L"Count", count);
  const LONG n = IntegerOf(count) - 1;
  std::wstring text;
  for (LONG i = 0; i <= n; ++i) {
    // Each line through a fresh read of Params and the list's indexed default member.
    TVariant list, index(i), line;
    GetProperty(OleObject(), L"Params", list);
    GetDefault(DispatchOf(list), line, {&index});
    if (i > 0) text += L"\r\n";
    text += TextOf(line);
  }
  SetWindowTextW(FParams, text.c_str());
}

void TEMIClientXPropertyPage::UpdateObject() {
  const int length = GetWindowTextLengthW(FParams);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(FParams, text.data(), length + 1)));

  TVariant params;
  GetProperty(OleObject(), L"Params", params);
  CallMethod(DispatchOf(params), L"Clear");
  for (const std::wstring& line : TextLines(text)) {
    TVariant list, item(line.c_str());
    GetProperty(OleObject(), L"Params", list);
    CallMethod(DispatchOf(list), L"Add", {&item});
  }
}

} // namespace tavrel
