/*
 * Makes late-bound calls on an IDispatch and turns their results into C++ values. GetProperty and
 * CallMethod look the name up first, GetDefault goes straight to DISPID_VALUE, and all three end
 * in Invoke, which raises on a failed HRESULT. To walk a chain of objects, read a property and
 * pass DispatchOf of its result to the next call.
 */
#include "control/late_bound.h"

#include <oleauto.h>

#include <iterator>
#include <new>
#include <vector>

#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "hosting/com/ole_error.h"

namespace tavrel {

namespace {

DISPID IdOfName(IDispatch* object, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw EOleSysError("Unknown name: " + WideToAnsi(name), hr);
  return id;
}

void Invoke(IDispatch* object, DISPID id, WORD flags, std::initializer_list<const TVariant*> args, VARIANT* result) {
  if (!object) throw EOleSysError("No object to call", E_POINTER);
  // DISPPARAMS holds the arguments last first.
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  // These are shallow copies: the caller's TVariants still own the contents and must outlive the
  // call. Arguments (a, b) go in as [b, a].
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) reversed.push_back((*it)->Get());
  // No named arguments are passed, so a property put, which needs DISPID_PROPERTYPUT as one,
  // cannot go through here.
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO info = {};
  UINT argError = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argError);
  if (hr == DISP_E_EXCEPTION) {
    // An object may postpone filling in its error strings, so this has to run before they are
    // read. Freeing all three is up to the caller of Invoke, even those the message does not use.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    TBStr description(info.bstrDescription), source(info.bstrSource), help(info.bstrHelpFile);
    const HRESULT code = info.scode ? info.scode : E_FAIL;
    throw EOleSysError(description.Get() ? BStrToAnsi(description.Get()) : "Automation call failed", code);
  }
  OleCheck(hr);
}

} // namespace

void GetProperty(IDispatch* object, const wchar_t* name, TVariant& result, std::initializer_list<const TVariant*> args) {
  Invoke(object, IdOfName(object, name), DISPATCH_PROPERTYGET, args, result.Put());
}

void GetDefault(IDispatch* object, TVariant& result, std::initializer_list<const TVariant*> args) {
  Invoke(object, DISPID_VALUE, DISPATCH_PROPERTYGET, args, result.Put());
}

void CallMethod(IDispatch* object, const wchar_t* name, std::initializer_list<const TVariant*> args) {
  TVariant ignored;
  Invoke(object, IdOfName(object, name), DISPATCH_METHOD, args, ignored.Put());
}

IDispatch* DispatchOf(const TVariant& value) {
  const VARIANT& v = value.Get();
  // No reference is added for the caller: the pointer is good only while value holds the object.
  if (v.vt != VT_DISPATCH || !v.pdispVal) throw EOleSysError("The result is not an object", DISP_E_TYPEMISMATCH);
  return v.pdispVal;
}

std::wstring TextOf(const TVariant& value) {
  TVariant text;
  OleCheck(VariantChangeTypeEx(text.Put(), const_cast<VARIANT*>(&value.Get()), LOCALE_USER_DEFAULT, 0, VT_BSTR));
  // The counted length keeps text that follows an embedded NUL.
  return std::wstring(text.Get().bstrVal, SysStringLen(text.Get().bstrVal));
}

LONG IntegerOf(const TVariant& value) {
  TVariant number;
  OleCheck(VariantChangeTypeEx(number.Put(), const_cast<VARIANT*>(&value.Get()), LOCALE_USER_DEFAULT, 0, VT_I4));
  return number.Get().lVal;
}

} // namespace tavrel
