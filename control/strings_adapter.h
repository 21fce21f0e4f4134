// TStringsAdapter: an IStrings view of a parameter list (TStringList). Used by the library for the
// control's Params property (a live view of the engine's own list) and by host programs for lines of
// their own (the demo's memo).
//
// The view does not own the list: its owner calls Detach() before the list goes, after which every
// member fails (a host may keep the view longer than the control lives). The view itself is called
// on the list owner's thread only; a list that other threads read too is reached through Access(),
// which a derived view overrides to take their lock.
#pragma once

#include <windows.h>

#include <functional>

#include "hosting/com/auto_object.h"
#include "hosting/com/ole_error.h"
#include "istrings.h"
#include "platform/string_list.h"

namespace tavrel {

class TStringsAdapter : public TAutoObject<IStrings> {
public:
  // typeInfo: the vtable half of IStrings' description (late-bound calls), or null.
  static TComPtr<TStringsAdapter> Create(TStringList* list, ITypeInfo* typeInfo);

  virtual void Detach() { FList = nullptr; }

  HRESULT STDMETHODCALLTYPE get_ControlDefault(LONG Index, VARIANT* Item) override;
  HRESULT STDMETHODCALLTYPE put_ControlDefault(LONG Index, VARIANT Item) override;
  HRESULT STDMETHODCALLTYPE get_Count(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Item(LONG Index, VARIANT* Item) override;
  HRESULT STDMETHODCALLTYPE put_Item(LONG Index, VARIANT Item) override;
  HRESULT STDMETHODCALLTYPE Remove(LONG Index) override;
  HRESULT STDMETHODCALLTYPE Clear() override;
  HRESULT STDMETHODCALLTYPE Add(VARIANT Item, LONG* Index) override;
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** Unknown) override;

protected:
  TStringsAdapter(TStringList* list, ITypeInfo* typeInfo) : TAutoObject(typeInfo, IID_IStrings), FList(list) {}

  // Runs fn on the list, or throws when the view is detached.
  virtual void Access(const std::function<void(TStringList&)>& fn);

private:
  static void CheckIndex(LONG index, LONG count);

  TStringList* FList;  // not owned; null once detached
};

// What every member of a detached view raises.
EOleSysError DetachedError();

// The text of an automation value as a list line (ANSI); Null and Empty read as "".
std::string VariantToLine(const VARIANT& value);

} // namespace tavrel
