/*
 * Lets Automation callers read, edit and enumerate the lines of a TStringList that the adapter
 * does not create itself. Members do their work inside Guard and reach the list through Access,
 * which throws when FList is null, so callers may hold the adapter longer than the list lives.
 * Incoming values become ANSI text before the list is touched, and outgoing lines become BSTRs
 * after it has been read.
 */
#include "hosting/strings_adapter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "hosting/ansi_text.h"
#include "hosting/ole_error.h"
#include "hosting/ref_counted.h"

namespace tavrel {

namespace {

// For Each over the lines: a snapshot taken when the enumeration starts.
class TLineEnumerator final : public TRefCounted<IEnumVARIANT> {
public:
  TLineEnumerator(std::vector<std::string> lines, size_t position) : FLines(std::move(lines)), FPosition(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return this->QueryOwn(riid, IID_IEnumVARIANT, ppv); }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    ULONG done = 0;
    try {
      for (; done < count && FPosition < FLines.size(); ++done, ++FPosition) {
        VariantInit(&items[done]);
        items[done].vt = VT_BSTR;
        items[done].bstrVal = AnsiToBStr(FLines[FPosition]).Detach();
      }
    } catch (...) {
      for (ULONG i = 0; i < done; ++i) VariantClear(&items[i]);
      if (fetched) *fetched = 0;
      return E_OUTOFMEMORY;
    }
    if (fetched) *fetched = done;
    // With three lines left, Next(5) fills three items and returns S_FALSE, while Next(3) returns
    // S_OK and the call after it gives S_FALSE with zero items.
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    FPosition = std::min<size_t>(FLines.size(), FPosition + count);
    return FPosition < FLines.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    FPosition = 0;
    return S_OK;
  }
  // The clone gets its own copy of the lines and the current position, so the two then advance
  // independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** clone) override {
    if (!clone) return E_POINTER;
    *clone = new (std::nothrow) TLineEnumerator(FLines, FPosition);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

private:
  std::vector<std::string> FLines;
  size_t FPosition;
};

} // namespace

EOleSysError DetachedError() { return EOleSysError("The string list no longer exists", E_UNEXPECTED); }

std::string VariantToLine(const VARIANT& value) {
  // VT_NULL has no conversion to a string and would fail below as a type mismatch; here it gives
  // an empty line.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return {};
  VARIANT text;
  VariantInit(&text);
  // VARIANT_ALPHABOOL makes a boolean read True or False instead of -1 or 0. Numbers follow the
  // user's locale, so 1.5 becomes "1,5" where the decimal separator is a comma.
  OleCheck(VariantChangeTypeEx(&text, const_cast<VARIANT*>(&value), LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR));
  // Takes the string over at once, so it is freed even if the conversion to ANSI throws.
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

void TStringsAdapter::CheckIndex(LONG index, LONG count) {
  // Indexes are zero-based: a count of 3 accepts 0 to 2, and an empty list rejects every index.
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
  VariantInit(Item);
  return Guard(nullptr, [&] {
    std::string line;
    Access([&](TStringList& list) {
      CheckIndex(Index, list.Count());
      line = list.Strings(Index);
    });
    Item->bstrVal = AnsiToBStr(line).Detach();
    // The type is set only once the string exists; if the conversion throws, Item is still
    // VT_EMPTY and the caller can clear it without freeing a stray pointer.
    Item->vt = VT_BSTR;
    return S_OK;
  });
}

HRESULT TStringsAdapter::put_Item(LONG Index, VARIANT Item) {
  return Guard(nullptr, [&] {
    // Converted before Access, so a value that has no text form fails with the list unchanged.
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
  // Set before anything can fail, so -1 tells the caller that no line was added.
  if (Index) *Index = -1;
  return Guard(nullptr, [&] {
    const std::string line = VariantToLine(Item);
    Access([&](TStringList& list) {
      list.Add(line);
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
    // The enumerator works on this copy: a loop that adds or removes lines still walks the old
    // ones, and it can go on after the list is gone.
    Access([&](TStringList& list) { lines = list.Lines(); });
    *Unknown = new TLineEnumerator(std::move(lines), 0);
    return S_OK;
  });
}

} // namespace tavrel
