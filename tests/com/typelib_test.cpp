// The registered type library, read back item by item through ITypeLib/ITypeInfo: the contract hosts
// were built against. Runs after registration (registration_test.sh).
#include <gtest/gtest.h>

#include <vector>

#include "com_test_support.h"

namespace tavrel::test {
namespace {

// Each test loads version 1.0 of the library through the registry and compares what its type info
// reports with tables written out below. Types are addressed by their position in kTypes: 0 and 1
// are the control's interface and events, 2 its coclass, 3 and 4 the item interfaces, 5 and 6
// their coclasses, 7 the enumeration. Dual interfaces are read through VtableHalf, and
// CheckMembers and CheckParamNames then compare them row by row. Each descriptor goes back to the
// same type info that handed it out.
const GUID kLibId = {0xE759FA7C, 0xE140, 0x4376, {0x85, 0xEB, 0x9C, 0xC6, 0xD2, 0xA7, 0x81, 0xC1}};
// The library expected to contain IStrings, the type of the control's Params property.
const GUID kStdVclId = {0xEE05DFE0, 0x5549, 0x11D0, {0x9E, 0xA9, 0x00, 0x20, 0xAF, 0x3D, 0x82, 0xDA}};

class RegisteredTypeLib : public ::testing::Test {
protected:
  static void SetUpTestSuite() { CoInitialize(nullptr); }
  void SetUp() override {
    HRESULT hr = LoadRegTypeLib(kLibId, 1, 0, 0x409, Lib.Put());
    ASSERT_EQ(hr, S_OK) << Hex(hr);
  }

  TComPtr<ITypeInfo> Type(UINT index) {
    TComPtr<ITypeInfo> info;
    EXPECT_EQ(Lib->GetTypeInfo(index, info.Put()), S_OK);
    return info;
  }

  // For a dual interface, the half with the virtual table.
  static TComPtr<ITypeInfo> VtableHalf(ITypeInfo* dispatchHalf) {
    HREFTYPE ref = 0;
    TComPtr<ITypeInfo> half;
    // Index -1 is the special value that leads from one half of a dual interface to the other. It
    // fails for a type that is not dual, so callers pass dual interfaces only.
    EXPECT_EQ(dispatchHalf->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    EXPECT_EQ(dispatchHalf->GetRefTypeInfo(ref, half.Put()), S_OK);
    return half;
  }

  TComPtr<ITypeLib> Lib;
};

TEST_F(RegisteredTypeLib, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(Lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(GuidText(attr->guid), GuidText(kLibId));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0x0409u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  // The loader adds FHASDISKIMAGE for every library it reads from a file.
  EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
  Lib->ReleaseTLibAttr(attr);

  TBStr name, doc, helpFile;
  // Starts at a value other than the expected 0, so the check shows that the call wrote it.
  DWORD context = 99;
  ASSERT_EQ(Lib->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), &context, helpFile.Put()), S_OK);
  EXPECT_EQ(Narrow(name.Get()), "Tavrel");
  EXPECT_EQ(Narrow(doc.Get()), "Zephlon TTavrel Library");
  EXPECT_EQ(Narrow(helpFile.Get()), "Zephlon.hlp");
  EXPECT_EQ(context, 0u);
}

struct TTypeRow {
  const char* Name;
  TYPEKIND Kind;  // as the library lists it: a dual interface is listed as its dispatch half
  const char* Guid;
  WORD Flags;     // for a dual interface, the flags of both halves together
  const char* Doc;
};

// The order matters: a row's position is the type's index in the library, and the other tests use
// those indexes as plain numbers.
const TTypeRow kTypes[] = {
    {"IEMIClientX", TKIND_DISPATCH, "{67650E98-C7C3-4BA7-BFBC-110531D324D7}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, "Interface for EMIClientX Object"},
    {"IEMIClientXEvents", TKIND_DISPATCH, "{B5A0FABB-9F74-4874-89B2-FEA1326D67AC}", TYPEFLAG_FDISPATCHABLE, ""},
    {"EMIClientX", TKIND_COCLASS, "{9D72CD8E-717F-4AA2-97A8-1D157B423999}", TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
     "TEMIClientX object"},
    {"IEMIRetrieveDeliveryItem", TKIND_DISPATCH, "{51DB963C-2086-4BEF-967F-C29A117B53D6}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, ""},
    {"IEMIRetrieveDeliveryNotificationItem", TKIND_DISPATCH, "{BDC2A381-3C22-47CA-94D3-68AF6878117E}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, ""},
    {"EMIRetrieveDeliveryItem", TKIND_COCLASS, "{F567E0B6-F58A-452A-A770-3B2FFFE71B84}", TYPEFLAG_FCANCREATE, ""},
    {"EMIRetrieveDeliveryNotificationItem", TKIND_COCLASS, "{B7F0152D-12B3-4DD7-AB69-27E80A86C97F}",
     TYPEFLAG_FCANCREATE, ""},
    {"TEMIProcessedFlag", TKIND_ENUM, "{3428E995-7265-4A4B-8A19-C16A4FE46D78}", 0, ""},
};

TEST_F(RegisteredTypeLib, EightTypesInOrder) {
  // A fatal check, because the loop uses the same index for the table and the library.
  ASSERT_EQ(Lib->GetTypeInfoCount(), std::size(kTypes));
  for (UINT i = 0; i < std::size(kTypes); ++i) {
    const TTypeRow& row = kTypes[i];
    SCOPED_TRACE(row.Name);
    TComPtr<ITypeInfo> info = Type(i);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, row.Kind);
    EXPECT_EQ(GuidText(attr->guid), row.Guid);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // Copied out because attr must not be read after its release; the dual branch then reuses the
    // pointer for the other half.
    WORD flags = attr->wTypeFlags;
    info->ReleaseTypeAttr(attr);
    if (flags & TYPEFLAG_FDUAL) {
      // The loader reports FOLEAUTOMATION on the virtual-table half only.
      TComPtr<ITypeInfo> half = VtableHalf(info.Get());
      ASSERT_EQ(half->GetTypeAttr(&attr), S_OK);
      EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
      // Joins the flags of both halves, so that one row can describe the whole dual interface.
      flags |= attr->wTypeFlags;
      half->ReleaseTypeAttr(attr);
    }
    EXPECT_EQ(flags, row.Flags);

    TBStr name, doc;
    DWORD context = 99;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), &context, nullptr), S_OK);
    EXPECT_EQ(Narrow(name.Get()), row.Name);
    EXPECT_EQ(Narrow(doc.Get()), row.Doc);
    EXPECT_EQ(context, 0u);
  }
}

// Coclass is an index into kTypes. Implemented follows the coclass's own order, since its position
// is passed to GetRefTypeOfImplType.
struct TImplRow {
  UINT Coclass;
  std::vector<std::pair<const char*, INT>> Implemented;
};

TEST_F(RegisteredTypeLib, CoclassContents) {
  // The control's coclass has two defaults, one for the interface it implements and one for the
  // events it sources; FSOURCE tells them apart.
  const TImplRow rows[] = {
      {2, {{"IEMIClientX", IMPLTYPEFLAG_FDEFAULT}, {"IEMIClientXEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
      {5, {{"IEMIRetrieveDeliveryItem", IMPLTYPEFLAG_FDEFAULT}}},
      {6, {{"IEMIRetrieveDeliveryNotificationItem", IMPLTYPEFLAG_FDEFAULT}}},
  };
  for (const TImplRow& row : rows) {
    TComPtr<ITypeInfo> info = Type(row.Coclass);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cImplTypes, row.Implemented.size());
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < row.Implemented.size(); ++i) {
      HREFTYPE ref = 0;
      TComPtr<ITypeInfo> impl;
      INT flags = -1;
      // This yields only a handle, which has meaning for the type info that issued it, so the same
      // info must resolve it in the next call.
      ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
      ASSERT_EQ(info->GetRefTypeInfo(ref, impl.Put()), S_OK);
      ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
      TBStr name;
      impl->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr);
      EXPECT_EQ(Narrow(name.Get()), row.Implemented[i].first);
      EXPECT_EQ(flags, row.Implemented[i].second) << Narrow(name.Get());
    }
  }
}

struct TParamRow {
  const char* Name;  // "" for an unnamed parameter
  const char* Type;
  USHORT Flags;
};

// Describes one function as the type library stores it. A property with a getter and a setter
// therefore takes two rows with the same Id and Name but a different Kind.
struct TFuncRow {
  int Slot;  // over the whole virtual table; for a dispinterface, the member's place
  DISPID Id;
  INVOKEKIND Kind;
  const char* Name;
  const char* Result;
  std::vector<TParamRow> Params;
  // Defaults to no flags, so only members that carry some, such as Active, need to state them.
  WORD Flags = 0;
};

// Flags are compared for equality, not as a subset, so each of these combinations must be exact: a
// Retval parameter is out and retval, but not in.
constexpr USHORT In = PARAMFLAG_FIN;
constexpr USHORT Retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT InOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr INVOKEKIND Method = INVOKE_FUNC;
constexpr INVOKEKIND Get = INVOKE_PROPERTYGET;
constexpr INVOKEKIND Put = INVOKE_PROPERTYPUT;

// Compares a type's own members with the rows, in order.
void CheckMembers(ITypeInfo* info, const std::vector<TFuncRow>& rows, bool vtable) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // For the virtual-table half this counts the interface's own functions and not those inherited
  // from IDispatch, which is why the rows begin at slot 7.
  const int funcs = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  // Keeps the row and function indexes in step. A failure here leaves only this function; the
  // calling test goes on.
  ASSERT_EQ(funcs, static_cast<int>(rows.size()));

  for (int i = 0; i < funcs; ++i) {
    const TFuncRow& row = rows[i];
    // The index tells accessors of one name apart: the Params getter is traced as "Params #5" and
    // its setter as "Params #6".
    SCOPED_TRACE(std::string(row.Name) + " #" + std::to_string(i));
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
    EXPECT_EQ(desc->memid, row.Id);
    EXPECT_EQ(desc->invkind, row.Kind);
    EXPECT_EQ(desc->callconv, CC_STDCALL);
    EXPECT_EQ(desc->wFuncFlags, row.Flags);
    // Slot is compared only here. The rows of a dispinterface carry one as well, but it is not
    // read.
    if (vtable) {
      EXPECT_EQ(desc->funckind, FUNC_PUREVIRTUAL);
      // oVft is a byte offset, so it is divided by the pointer size: with 4-byte pointers the
      // Params getter at offset 48 is slot 12.
      EXPECT_EQ(desc->oVft / static_cast<int>(sizeof(void*)), row.Slot);
    } else {
      EXPECT_EQ(desc->funckind, FUNC_DISPATCH);
    }
    EXPECT_EQ(TypeText(info, desc->elemdescFunc.tdesc), row.Result);
    // Must be fatal, because the loop below indexes lprgelemdescParam by the number of expected
    // parameters.
    ASSERT_EQ(desc->cParams, static_cast<SHORT>(row.Params.size()));
    EXPECT_EQ(desc->cParamsOpt, 0);

    TBStr funcName;
    UINT count = 0;
    // With room for one name, GetNames returns just the member's own, which comes first; parameter
    // names are left to CheckParamNames.
    ASSERT_EQ(info->GetNames(desc->memid, funcName.Put(), 1, &count), S_OK);
    EXPECT_EQ(Narrow(funcName.Get()), row.Name);

    for (size_t p = 0; p < row.Params.size(); ++p) {
      const ELEMDESC& param = desc->lprgelemdescParam[p];
      EXPECT_EQ(TypeText(info, param.tdesc), row.Params[p].Type) << "parameter " << p;
      EXPECT_EQ(param.paramdesc.wParamFlags, row.Params[p].Flags) << "parameter " << p;
    }
    TBStr doc;
    DWORD context = 99;
    EXPECT_EQ(info->GetDocumentation(desc->memid, nullptr, doc.Put(), &context, nullptr), S_OK);
    EXPECT_EQ(Narrow(doc.Get()), "");
    EXPECT_EQ(context, 0u);
    info->ReleaseFuncDesc(desc);
  }
}

// Parameter names as clients read them: GetNames by DISPID. Accessors share a DISPID and GetNames
// answers for the first of them (the getter), so only the first member of each DISPID is compared.
void CheckParamNames(ITypeInfo* info, const std::vector<TFuncRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(i), &desc), S_OK);
    // Holds the member's name and its parameters. The longest case, Submit, needs 10: its own name
    // and nine parameters.
    BSTR names[16] = {};
    UINT count = 0;
    bool first = true;
    // True only if no earlier row has this DISPID. For Params, DISPID 3, row 5 is compared and row
    // 6 is skipped.
    for (size_t j = 0; j < i; ++j) first = first && rows[j].Id != rows[i].Id;
    if (first) {
      ASSERT_EQ(info->GetNames(desc->memid, names, 16, &count), S_OK);
      // The list starts with the member's name, as GetNames returns it, and leaves out unnamed
      // parameters.
      std::vector<std::string> expected{rows[i].Name}, actual;
      for (const TParamRow& p : rows[i].Params)
        if (*p.Name) expected.push_back(p.Name);
      for (UINT n = 0; n < count; ++n) {
        actual.push_back(Narrow(names[n]));
        // The names returned belong to the caller, so each is freed once it has been copied.
        SysFreeString(names[n]);
      }
      EXPECT_EQ(actual, expected) << rows[i].Name;
    }
    info->ReleaseFuncDesc(desc);
  }
}

// Slots start at 7 because IUnknown takes 0 to 2 and IDispatch 3 to 6. DISPIDs do not follow the
// slots: Submit is slot 10 but DISPID 21. The first five members return their value directly or
// nothing at all, while the rest return HRESULT and pass any result through a retval parameter.
// Both numbers and signatures are what built clients rely on.
const std::vector<TFuncRow> kClientX = {
    {7, 10, Method, "Busy", "void", {}},
    {8, 11, Method, "Unbusy", "void", {}},
    {9, 12, Method, "IsBusy", "VARIANT_BOOL", {}},
    {10, 21, Method, "Submit", "DATE",
     {{"TargetNumber", "BSTR", In}, {"SourceNumber", "BSTR", In}, {"Msg", "BSTR", In}, {"Binary", "VARIANT_BOOL", In},
      {"MCLs", "BYTE", In}, {"PID", "BYTE", In}, {"NT", "BYTE", In}, {"RPI", "BYTE", In}, {"Validity", "DATE", In}}},
    {11, 20, Method, "TestConnection", "VARIANT_BOOL", {}},
    {12, 3, Get, "Params", "HRESULT", {{"Value", "IStrings**", Retval}}},
    {13, 3, Put, "Params", "HRESULT", {{"", "IStrings*", In}}},
    {14, 4, Method, "SetParam", "HRESULT", {{"Name", "BSTR", In}, {"Value", "BSTR", In}}},
    {15, 5, Method, "GetParam", "HRESULT", {{"Name", "BSTR", In}, {"Value", "BSTR*", Retval}}},
    {16, 6, Get, "Active", "HRESULT", {{"Value", "VARIANT_BOOL*", Retval}}, FUNCFLAG_FNONBROWSABLE},
    {17, 6, Put, "Active", "HRESULT", {{"", "VARIANT_BOOL", In}}, FUNCFLAG_FNONBROWSABLE},
    {18, 1, Get, "LastErrorStr", "HRESULT", {{"Value", "BSTR*", Retval}}},
};

// Builds the rows of an interface made up only of read-only properties. Position decides both
// numbers: the first property gets slot 7 and DISPID 1, the fourth slot 10 and DISPID 4. Inserting
// a property therefore shifts all those after it.
std::vector<TFuncRow> Getters(std::vector<std::pair<const char*, const char*>> props) {
  std::vector<TFuncRow> rows;
  int slot = 7;
  for (auto& [name, type] : props)
    rows.push_back({slot, slot - 6, Get, name, "HRESULT", {{"Value", type, Retval}}}), ++slot;
  return rows;
}

// Nine properties, so slots 7 to 15 and DISPIDs 1 to 9.
const std::vector<TFuncRow> kDeliveryItem = Getters({{"TargetNumber", "BSTR*"}, {"SourceNumber", "BSTR*"},
    {"Msg", "BSTR*"}, {"SCTS", "DATE*"}, {"Bin", "VARIANT_BOOL*"}, {"PID", "BYTE*"}, {"MCLs", "BYTE*"},
    {"RPI", "BYTE*"}, {"VP", "DATE*"}});
// Eight properties, up to slot 14 and DISPID 8. The two item interfaces number alike only as far
// as SCTS: PID is DISPID 5 here but 6 in the delivery item.
const std::vector<TFuncRow> kNotificationItem = Getters({{"TargetNumber", "BSTR*"}, {"SourceNumber", "BSTR*"},
    {"Msg", "BSTR*"}, {"SCTS", "DATE*"}, {"PID", "BYTE*"}, {"Status", "BYTE*"}, {"ReasonCode", "BYTE*"},
    {"DSCTS", "DATE*"}});

TEST_F(RegisteredTypeLib, DualInterfaceMembers) {
  const std::pair<UINT, const std::vector<TFuncRow>*> interfaces[] = {{0, &kClientX}, {3, &kDeliveryItem},
                                                                       {4, &kNotificationItem}};
  for (auto& [index, rows] : interfaces) {
    // The virtual-table half is needed because it keeps the HRESULT and the retval parameter that
    // the rows spell out. The temporary from Type lives until the end of the statement, so its raw
    // pointer stays valid during the call.
    TComPtr<ITypeInfo> half = VtableHalf(Type(index).Get());
    CheckMembers(half.Get(), *rows, true);
    CheckParamNames(half.Get(), *rows);
  }
}

TEST_F(RegisteredTypeLib, EventMembers) {
  // A sink receives these calls by DISPID through Invoke, so the Id column is what binds it; the
  // numbers have gaps and do not follow the position.
  const std::vector<TFuncRow> events = {
      {0, 1, Method, "OnBusyChanged", "void", {{"Busy", "VARIANT_BOOL", In}}},
      {1, 5, Method, "OnLog", "void", {{"Channel", "BYTE", In}, {"Buff", "BSTR", In}}},
      {2, 10, Method, "OnRxCommand", "void",
       {{"OT", "BYTE", In}, {"TRN", "BYTE", In}, {"Result", "VARIANT_BOOL", In}, {"Data", "BSTR", In},
        {"Item", "VARIANT*", InOut}}},
      {3, 11, Method, "OnRxCommandBeforeAcknowledge", "void",
       {{"OT", "BYTE", In}, {"TRN", "BYTE", In}, {"Result", "VARIANT_BOOL", In}, {"Data", "BSTR", In},
        {"Item", "VARIANT*", InOut}, {"Processed", "TEMIProcessedFlag*", InOut}}},
  };
  TComPtr<ITypeInfo> info = Type(1);
  // Passing false because the events are a pure dispinterface: its functions are expected as
  // FUNC_DISPATCH, with no virtual table slot to check.
  CheckMembers(info.Get(), events, false);
  CheckParamNames(info.Get(), events);
}

TEST_F(RegisteredTypeLib, EnumerationConstants) {
  TComPtr<ITypeInfo> info = Type(7);
  const std::pair<const char*, LONG> constants[] = {{"emipfUnprocessed", 0}, {"emipfProcessed", 1}, {"emipfAborted", 2}};
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cVars, 3);
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* desc = nullptr;
    ASSERT_EQ(info->GetVarDesc(i, &desc), S_OK);
    EXPECT_EQ(desc->memid, static_cast<MEMBERID>(0x40000000 + i));
    EXPECT_EQ(desc->varkind, VAR_CONST);
    // lpvarValue is the member in use for a VAR_CONST entry; it is checked before the value is
    // read through it.
    ASSERT_NE(desc->lpvarValue, nullptr);
    EXPECT_EQ(desc->lpvarValue->vt, VT_I4);
    EXPECT_EQ(desc->lpvarValue->lVal, constants[i].second);
    TBStr name;
    UINT count = 0;
    ASSERT_EQ(info->GetNames(desc->memid, name.Put(), 1, &count), S_OK);
    EXPECT_EQ(Narrow(name.Get()), constants[i].first);
    info->ReleaseVarDesc(desc);
  }
}

TEST_F(RegisteredTypeLib, NamesToDispIds) {
  // Asks the dispatch half, the type as the library lists it, for the same DISPIDs that kClientX
  // states.
  TComPtr<ITypeInfo> info = Type(0);
  const std::pair<const wchar_t*, DISPID> names[] = {
      {L"Busy", 10}, {L"Submit", 21}, {L"TestConnection", 20}, {L"Params", 3}, {L"LastErrorStr", 1}};
  for (auto& [name, id] : names) {
    // The parameter is declared non-const, but the name is only read.
    LPOLESTR n = const_cast<LPOLESTR>(name);
    MEMBERID got = -99;
    EXPECT_EQ(info->GetIDsOfNames(&n, 1, &got), S_OK) << Narrow(std::wstring_view(name));
    EXPECT_EQ(got, id) << Narrow(std::wstring_view(name));
  }
}

// Only Tavrel is registered (with the string list it carries): the Params type still resolves, to
// the StdVCL IStrings whose Count is slot 9 and whose indexed read is slot 10.
TEST_F(RegisteredTypeLib, StringListResolves) {
  TComPtr<ITypeInfo> half = VtableHalf(Type(0).Get());
  FUNCDESC* desc = nullptr;
  ASSERT_EQ(half->GetFuncDesc(5, &desc), S_OK);  // Params get
  // A reference into desc, so the type must be followed to its end before desc is released.
  const TYPEDESC& type = desc->lprgelemdescParam[0].tdesc;
  ASSERT_EQ(type.vt, VT_PTR);
  ASSERT_EQ(type.lptdesc->vt, VT_PTR);
  // IStrings** is stored as a pointer to a pointer to a user-defined type, and only the innermost
  // level carries the hreftype.
  ASSERT_EQ(type.lptdesc->lptdesc->vt, VT_USERDEFINED);
  TComPtr<ITypeInfo> strings;
  // The handle is relative to the type info whose function it came from, so half has to resolve
  // it, even though the type lives in another library.
  ASSERT_EQ(half->GetRefTypeInfo(type.lptdesc->lptdesc->hreftype, strings.Put()), S_OK);
  half->ReleaseFuncDesc(desc);

  TComPtr<ITypeLib> container;
  UINT index = 0;
  ASSERT_EQ(strings->GetContainingTypeLib(container.Put(), &index), S_OK);
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(container->GetLibAttr(&libAttr), S_OK);
  EXPECT_EQ(GuidText(libAttr->guid), GuidText(kStdVclId));
  EXPECT_EQ(libAttr->wMajorVerNum, 4);
  EXPECT_EQ(libAttr->wMinorVerNum, 0);
  container->ReleaseTLibAttr(libAttr);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(strings->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(GuidText(attr->guid), "{EE05DFE2-5549-11D0-9EA9-0020AF3D82DA}");
  strings->ReleaseTypeAttr(attr);

  TComPtr<ITypeInfo> stringsVtable = VtableHalf(strings.Get());
  const std::pair<int, const char*> slots[] = {{9, "Count"}, {10, "Item"}};
  for (auto& [slot, name] : slots) {
    FUNCDESC* f = nullptr;
    // Function indexes leave out the seven inherited slots: Count at slot 9 is function 2, Item at
    // slot 10 is function 3.
    ASSERT_EQ(stringsVtable->GetFuncDesc(slot - 7, &f), S_OK);
    EXPECT_EQ(f->oVft / static_cast<int>(sizeof(void*)), slot);
    EXPECT_EQ(f->invkind, INVOKE_PROPERTYGET);
    TBStr got;
    UINT count = 0;
    stringsVtable->GetNames(f->memid, got.Put(), 1, &count);
    EXPECT_EQ(Narrow(got.Get()), name);
    stringsVtable->ReleaseFuncDesc(f);
  }
  // These names only have to resolve; the DISPIDs they get are not compared.
  const wchar_t* byName[] = {L"Count", L"Clear", L"Add"};
  for (const wchar_t* name : byName) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    MEMBERID id = -99;
    EXPECT_EQ(strings->GetIDsOfNames(&n, 1, &id), S_OK) << Narrow(std::wstring_view(name));
  }
}

} // namespace
} // namespace tavrel::test
