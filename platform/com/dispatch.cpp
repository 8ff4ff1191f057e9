#include "platform/com/dispatch.h"

#include <vector>

#include "platform/com/comptr.h"

namespace com {

namespace {
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(const std::u16string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(static_cast<char16_t>(static_cast<unsigned char>(b[i])))) return false;
  return true;
}

void FillException(EXCEPINFO* e, HRESULT hr) {
  if (!e) return;
  std::memset(e, 0, sizeof *e);
  e->scode = hr;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.out()) == S_OK && info) {
    info->GetSource(&e->bstrSource);
    info->GetDescription(&e->bstrDescription);
  }
}
}  // namespace

const MemberInfo* DispatchTable::Find(DISPID id, MemberKind kind) const {
  for (size_t i = 0; i < count; ++i)
    if (members[i].dispid == id && members[i].kind == kind) return &members[i];
  return nullptr;
}

DISPID DispatchTable::IdOfName(const std::u16string& name) const {
  for (size_t i = 0; i < count; ++i)
    if (SameName(name, members[i].name)) return members[i].dispid;
  return DISPID_UNKNOWN;
}

HRESULT DispatchTable::GetIDsOfNames(LPOLESTR* names, UINT n, DISPID* ids) const {
  if (!names || !ids) return E_POINTER;
  if (n == 0) return S_OK;
  // names[0] is the member; further names would be named parameters of a method.
  const DISPID id = IdOfName(names[0] ? std::u16string(names[0]) : std::u16string());
  ids[0] = id;
  bool unknown = id == DISPID_UNKNOWN;
  const MemberInfo* method = Find(id, MemberKind::Method);
  for (UINT k = 1; k < n; ++k) {
    ids[k] = DISPID_UNKNOWN;
    if (method && names[k]) {
      for (uint8_t p = 0; p < method->paramCount; ++p)
        if (SameName(names[k], method->params[p].name)) ids[k] = p;
    }
    if (ids[k] == DISPID_UNKNOWN) unknown = true;
  }
  return unknown ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT DispatchTable::Invoke(IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argErr) const {
  static DISPPARAMS kNoArgs = {nullptr, nullptr, 0, 0};
  if (!params) params = &kNoArgs;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;

  const MemberInfo* m = nullptr;
  bool isPut = false;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    m = Find(id, MemberKind::PropPut);
    isPut = true;
  } else {
    if (flags & DISPATCH_METHOD) m = Find(id, MemberKind::Method);
    // A property may be read with the method flag too (script hosts ask for both).
    if (!m && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) m = Find(id, MemberKind::PropGet);
  }
  // An unknown dispatch id, or the wrong kind of call (a put of a read-only property).
  if (!m) return DISP_E_MEMBERNOTFOUND;
  // Records travel early-bound only: no record information is carried for late binding.
  if (m->type == VT_RECORD) return DISP_E_BADVARTYPE;

  // Where each parameter's value stands in rgvarg. A put carries its value as the one named argument
  // DISPID_PROPERTYPUT. A call may name its arguments: rgvarg then begins with the named ones, in the
  // order of rgdispidNamedArgs, and the positional ones follow, last first.
  const UINT expected = isPut ? 1 : m->paramCount;
  std::vector<UINT> slot(expected, UINT(-1));
  if (isPut) {
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return params->cNamedArgs == 0 ? DISP_E_PARAMNOTFOUND : DISP_E_NONAMEDARGS;
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    slot[0] = 0;
  } else {
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs > 0 && !params->rgdispidNamedArgs))
      return E_INVALIDARG;
    auto paramNotFound = [&](UINT i) {
      if (argErr) *argErr = i;
      return DISP_E_PARAMNOTFOUND;
    };
    // A name that is no parameter of the member.
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      const DISPID p = params->rgdispidNamedArgs[i];
      if (p < 0 || static_cast<UINT>(p) >= expected) return paramNotFound(i);
    }
    if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;
    const UINT positional = params->cArgs - params->cNamedArgs;
    for (UINT k = 0; k < positional; ++k) slot[k] = params->cArgs - 1 - k;
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      const DISPID p = params->rgdispidNamedArgs[i];
      if (slot[p] != UINT(-1)) return paramNotFound(i);  // given twice (by position or by name)
      slot[p] = i;
    }
  }

  // Convert each argument to its declared type.
  std::vector<VARIANT> args(expected);
  for (auto& a : args) VariantInit(&a);
  auto clearArgs = [&] {
    for (auto& a : args) VariantClear(&a);
  };
  for (UINT k = 0; k < expected; ++k) {
    const VARTYPE want = isPut ? m->type : m->params[k].type;
    VARIANT& given = params->rgvarg[slot[k]];
    HRESULT hr = VariantChangeType(&args[k], &given, 0, want);
    if (FAILED(hr)) {
      clearArgs();
      if (argErr) *argErr = slot[k];
      return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
  }

  VARIANT out;
  VariantInit(&out);
  SetErrorInfo(0, nullptr);
  HRESULT hr = m->invoke(self, args.data(), (result && !isPut) ? &out : nullptr);
  clearArgs();
  if (FAILED(hr)) {
    VariantClear(&out);
    FillException(excep, hr);
    return DISP_E_EXCEPTION;
  }
  if (result) {
    VariantClear(result);
    if (!isPut) *result = out;
  } else {
    VariantClear(&out);
  }
  return S_OK;
}

}  // namespace com
