// Calls on an automation object by member name, the way a script reaches it: names are looked up
// with GetIDsOfNames at each call, arguments are passed as VARIANTs. A failing call raises
// EOleSysError with the object's own error description when it gave one.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>
#include <string>

#include "hosting/com/com_handles.h"

namespace tavrel {

// Reads a property; args go to its index parameters, first argument first.
void GetProperty(IDispatch* object, const wchar_t* name, TVariant& result, std::initializer_list<const TVariant*> args = {});
// Reads the object's default member (DISPID_VALUE) with the given index arguments.
void GetDefault(IDispatch* object, TVariant& result, std::initializer_list<const TVariant*> args);
// Calls a method, ignoring any result.
void CallMethod(IDispatch* object, const wchar_t* name, std::initializer_list<const TVariant*> args = {});

// The object held by a VT_DISPATCH result (owned by value); raises when there is none.
IDispatch* DispatchOf(const TVariant& value);
// The text of a result, converted as automation converts to a string.
std::wstring TextOf(const TVariant& value);
// The integer of a result.
LONG IntegerOf(const TVariant& value);

} // namespace tavrel
