/*
 * Gives automation callers indexed, counted and For Each access to a TStringList. Members do their
 * work inside Guard and reach the list through Access, the one place that refuses a detached view
 * and that a derived view can wrap in a lock. Text is converted outside Access: incoming values
 * before it, outgoing lines after it.
 */
#include "control/strings_adapter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "hosting/com/ansi_text.h"
#include "hosting/com/ole_error.h"
#include "hosting/com/snapshot_enum.h"

namespace tavrel {

namespace {

// For Each over the lines: a snapshot taken when the enumeration starts, each line as a BSTR.
struct TLineItems {
  using Stored = std::string;
  using Out = VARIANT;
  // The type tag is set last, so if the conversion throws, out is still VT_EMPTY and clearing it
  // is harmless.
  static void Copy(const Stored& line, Out& out) {
    VariantInit(&out);
    out.bstrVal = AnsiToBStr(line).Detach();
    out.vt = VT_BSTR;
  }
  static void Clear(Out& out) { VariantClear(&out); }
};

using TLineEnumerator = TSnapshotEnum<IEnumVARIANT, IID_IEnumVARIANT, TLineItems>;

} // namespace

EOleSysError DetachedError() { return EOleSysError("The string list no longer exists", E_UNEXPECTED); }

// Formats numbers and dates by the user's locale; VARIANT_ALPHABOOL turns a true Boolean into a
// word instead of "-1".
std::string VariantToLine(const VARIANT& value) {
  // Null has no conversion to a string and would raise below.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return {};
  VARIANT text;
  VariantInit(&text);
  OleCheck(VariantChangeTypeEx(&text, const_cast<VARIANT*>(&value), LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR));
  // Takes over the converted BSTR, which is why text is not cleared as well.
  TBStr owned(text.bstrVal);
  return BStrToAnsi(owned.Get());
}

TComPtr<TStringsAdapter> TStringsAdapter::Create(TStringList* list, ITypeInfo* typeInfo) {
  return TComPtr<TStringsAdapter>::Attach(new TStringsAdapter(list, typeInfo));
}

void TStringsAdapter::Access(const std::function<void(TStringList&)>& fn) {
  if (!FList) throw DetachedError();
  fn(*FList);
}

// With three lines, 0 to 2 pass while -1 and 3 raise; an empty list refuses every index. Call it
// within the Access call that uses the index, so that the count still holds.
void TStringsAdapter::CheckIndex(LONG index, LONG count) {
  if (index < 0 || index >= count)
    throw EOleSysError("List index out of bounds (" + std::to_string(index) + ")", E_INVALIDARG);
}

HRESULT TStringsAdapter::get_ControlDefault(LONG Index, VARIANT* Item) { return get_Item(Index, Item); }
HRESULT TStringsAdapter::put_ControlDefault(LONG Index, VARIANT Item) { return put_Item(Index, Item); }

HRESULT TStringsAdapter::get_Count(LONG* Value) {
  if (!Value) return E_POINTER;
  *Value = 0;
  return Guard(nullptr, [&] {
    Access([&](TStringList& list) { *Value = list.Count(); });
    return S_OK;
  });
}

HRESULT TStringsAdapter::get_Item(LONG Index, VARIANT* Item) {
  if (!Item) return E_POINTER;
  // Done before anything can fail, so the caller may clear Item even after an error.
  VariantInit(Item);
  return Guard(nullptr, [&] {
    std::string line;
    Access([&](TStringList& list) {
      CheckIndex(Index, list.Count());
      line = list.Strings(Index);
    });
    Item->bstrVal = AnsiToBStr(line).Detach();
    Item->vt = VT_BSTR;
    return S_OK;
  });
}

HRESULT TStringsAdapter::put_Item(LONG Index, VARIANT Item) {
  return Guard(nullptr, [&] {
    // Converted first: a value that has no text form raises before the list is touched.
    const std::string line = VariantToLine(Item);
    Access([&](TStringList& list) {
      CheckIndex(Index, list.Count());
      list.Put(Index, line);
    });
    return S_OK;
  });
}

HRESULT TStringsAdapter::Remove(LONG Index) {
  return Guard(nullptr, [&] {
    Access([&](TStringList& list) {
      CheckIndex(Index, list.Count());
      list.Delete(Index);
    });
    return S_OK;
  });
}

HRESULT TStringsAdapter::Clear() {
  return Guard(nullptr, [&] {
    Access([](TStringList& list) { list.Clear(); });
    return S_OK;
  });
}

HRESULT TStringsAdapter::Add(VARIANT Item, LONG* Index) {
  // Index is optional; -1 remains there if the call fails.
  if (Index) *Index = -1;
  return Guard(nullptr, [&] {
    const std::string line = VariantToLine(Item);
    Access([&](TStringList& list) {
      list.Add(line);
      // Read in the same Access call as the Add, so both see the same list; with two lines before,
      // the result is 2.
      if (Index) *Index = list.Count() - 1;
    });
    return S_OK;
  });
}

HRESULT TStringsAdapter::get__NewEnum(IUnknown** Unknown) {
  if (!Unknown) return E_POINTER;
  *Unknown = nullptr;
  return Guard(nullptr, [&] {
    std::vector<std::string> lines;
    // Copies all lines in one Access call; later edits or a Detach do not disturb a running
    // enumeration.
    Access([&](TStringList& list) { lines = list.Lines(); });
    *Unknown = TLineEnumerator::Make(std::move(lines));
    return S_OK;
  });
}

} // namespace tavrel
