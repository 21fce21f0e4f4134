#include "control/params_view.h"

#include "control/module.h"
#include "control/type_library.h"
#include "emi/emi_client.h"

namespace tavrel {

namespace {

ITypeInfo* StringsTypeInfo() {
  static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(IID_IStrings);
  return info.Get();
}

class TParamsView final : public TStringsAdapter {
public:
  explicit TParamsView(TEMIClient* engine) : TStringsAdapter(nullptr, StringsTypeInfo()), FEngine(engine) {}

  void Detach() override { FEngine = nullptr; }

protected:
  void Access(const std::function<void(TStringList&)>& fn) override {
    if (!FEngine) throw DetachedError();
    FEngine->EditParams(fn);
  }

private:
  TServerObjectRef FServerRef;
  TEMIClient* FEngine;  // not owned; null once the control detaches the view (owner thread only)
};

} // namespace

TComPtr<TStringsAdapter> CreateParamsView(TEMIClient* engine) {
  return TComPtr<TStringsAdapter>::Attach(new TParamsView(engine));
}

} // namespace tavrel
