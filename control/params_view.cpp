/*
 * Gives automation callers a list view whose data stays in the engine. Access runs the work on the
 * list inside the engine's EditParams, and the overridden members that modify it pass the base's
 * result through Changed, which notifies the control. The view may outlive the control, since
 * callers hold references to it, so the control must call Detach before the engine goes.
 */
#include "control/params_view.h"

#include "control/module.h"
#include "control/type_library.h"
#include "emi/emi_client.h"

namespace tavrel {

namespace {

ITypeInfo* StringsTypeInfo() {
  // Loaded at the first view and shared by later ones; the static keeps the reference, so callers
  // must not release the pointer.
  static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(IID_IStrings);
  return info.Get();
}

class TParamsView final : public TStringsAdapter {
public:
  TParamsView(TEMIClient* engine, std::function<void()> onChange)
      : TStringsAdapter(nullptr, StringsTypeInfo()), FEngine(engine), FOnChange(std::move(onChange)) {}

  void Detach() override {
    FEngine = nullptr;
    FOnChange = nullptr;
  }

  // The members that change the list report it (the control's state is then dirty).
  HRESULT STDMETHODCALLTYPE put_ControlDefault(LONG Index, VARIANT Item) override {
    return Changed(TStringsAdapter::put_ControlDefault(Index, Item));
  }
  HRESULT STDMETHODCALLTYPE put_Item(LONG Index, VARIANT Item) override {
    return Changed(TStringsAdapter::put_Item(Index, Item));
  }
  HRESULT STDMETHODCALLTYPE Remove(LONG Index) override { return Changed(TStringsAdapter::Remove(Index)); }
  HRESULT STDMETHODCALLTYPE Clear() override { return Changed(TStringsAdapter::Clear()); }
  HRESULT STDMETHODCALLTYPE Add(VARIANT Item, LONG* Index) override { return Changed(TStringsAdapter::Add(Item, Index)); }

protected:
  void Access(const std::function<void(TStringList&)>& fn) override {
    // After Detach a late caller gets an error here instead of reaching an engine that may be
    // gone.
    if (!FEngine) throw DetachedError();
    FEngine->EditParams(fn);
  }

private:
  HRESULT Changed(HRESULT hr) {
    // Runs only after the base member has returned, and not for a failed change, which leaves the
    // control's state as it was.
    if (SUCCEEDED(hr) && FOnChange) FOnChange();
    return hr;
  }

  TServerObjectRef FServerRef;
  TEMIClient* FEngine;  // not owned; null once the control detaches the view (owner thread only)
  std::function<void()> FOnChange;  // owner thread only; cleared by Detach
};

} // namespace

TComPtr<TStringsAdapter> CreateParamsView(TEMIClient* engine, std::function<void()> onChange) {
  return TComPtr<TStringsAdapter>::Attach(new TParamsView(engine, std::move(onChange)));
}

} // namespace tavrel
