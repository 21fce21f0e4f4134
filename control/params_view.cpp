#include "control/params_view.h"

#include "control/module.h"
#include "control/type_library.h"

namespace tavrel {

namespace {

ITypeInfo* StringsTypeInfo() {
  static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(IID_IStrings);
  return info.Get();
}

class TParamsView final : public TStringsAdapter {
public:
  explicit TParamsView(TStringList* list) : TStringsAdapter(list, StringsTypeInfo()) {}

private:
  TServerObjectRef FServerRef;
};

} // namespace

TComPtr<TStringsAdapter> CreateParamsView(TStringList* list) {
  return TComPtr<TStringsAdapter>::Attach(new TParamsView(list));
}

} // namespace tavrel
