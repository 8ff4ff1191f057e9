// Late binding answered from one table of members. A type library describes each member of a dual
// interface once (dispatch id, name, kind, parameters, flags, slot in the function table); this table
// is that description, and GetIDsOfNames and Invoke answer from it. Each entry's `invoke` calls the
// member through the interface's function table, so a call by dispatch id reaches exactly the entry
// an early-bound caller reaches.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/interfaces.h"

namespace com {

enum class MemberKind : uint8_t { PropGet, PropPut, Method };

enum MemberFlags : uint16_t {
  kMemberNone = 0,
  kMemberNonBrowsable = 0x400,  // FUNCFLAG_FNONBROWSABLE
  kMemberHidden = 0x40,         // FUNCFLAG_FHIDDEN
};

struct ParamInfo {
  const char* name;
  VARTYPE type;
};

// Calls the member on `self` with `args` already converted to the declared types, in declaration
// order (not reversed); writes the result, when there is one, into `result` (VT_EMPTY before).
using MemberInvoker = HRESULT (*)(IDispatch* self, VARIANT* args, VARIANT* result);

struct MemberInfo {
  const char* name;
  DISPID dispid;
  MemberKind kind;
  uint16_t flags;
  VARTYPE type;             // get: result; put: the value; method: the result (VT_BOOL here)
  const ParamInfo* params;  // in parameters of a method; the value of a put
  uint8_t paramCount;
  const char* resultName;  // "Value" or "Result"
  int slot;                // index in the interface's function table
  MemberInvoker invoke;
};

struct DispatchTable {
  const MemberInfo* members;
  size_t count;

  const MemberInfo* Find(DISPID id, MemberKind kind) const;
  // Case-insensitive, as containers expect; returns the member's dispatch id or DISPID_UNKNOWN.
  DISPID IdOfName(const std::u16string& name) const;

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
  // The whole of IDispatch::Invoke: argument count and named-argument checks, conversion of each
  // argument to its declared type, the call, and a failed call turned into DISP_E_EXCEPTION with
  // EXCEPINFO filled from the thread's error information.
  HRESULT Invoke(IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) const;
};

// ---- Typed thunks: the table's `invoke` for a member function of interface I. ----
namespace detail {

template <class T>
struct ArgType;
template <>
struct ArgType<int32_t> {
  static constexpr VARTYPE vt = VT_I4;
  static int32_t From(VARIANT& v) { return v.lVal; }
};
template <>
struct ArgType<VARIANT_BOOL> {
  static constexpr VARTYPE vt = VT_BOOL;
  static VARIANT_BOOL From(VARIANT& v) { return v.boolVal; }
};
template <>
struct ArgType<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
  static BSTR From(VARIANT& v) { return v.bstrVal; }
};

template <class T>
struct OutType;
template <>
struct OutType<int32_t> {
  static constexpr VARTYPE vt = VT_I4;
  static void Init(int32_t& v) { v = 0; }
  static void Store(VARIANT* r, int32_t v) {
    r->vt = VT_I4;
    r->lVal = v;
  }
  static void Free(int32_t) {}
};
template <>
struct OutType<VARIANT_BOOL> {
  static constexpr VARTYPE vt = VT_BOOL;
  static void Init(VARIANT_BOOL& v) { v = VARIANT_FALSE; }
  static void Store(VARIANT* r, VARIANT_BOOL v) {
    r->vt = VT_BOOL;
    r->boolVal = v;
  }
  static void Free(VARIANT_BOOL) {}
};
template <>
struct OutType<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
  static void Init(BSTR& v) { v = nullptr; }
  static void Store(VARIANT* r, BSTR v) {
    r->vt = VT_BSTR;
    r->bstrVal = v;
  }
  static void Free(BSTR v) { SysFreeString(v); }
};

template <class Sig, Sig M>
struct Thunk;

template <class I, class... P, HRESULT (I::*M)(P...)>
struct Thunk<HRESULT (I::*)(P...), M> {
  using Params = std::tuple<P...>;
  static constexpr size_t N = sizeof...(P);

  // Get and method: the last parameter is the out result.
  template <size_t... K>
  static HRESULT CallWithResult(IDispatch* self, VARIANT* args, VARIANT* result, std::index_sequence<K...>) {
    using R = std::remove_pointer_t<std::tuple_element_t<N - 1, Params>>;
    R out;
    OutType<R>::Init(out);
    HRESULT hr = (static_cast<I*>(self)->*M)(ArgType<std::tuple_element_t<K, Params>>::From(args[K])..., &out);
    if (SUCCEEDED(hr)) {
      if (result)
        OutType<R>::Store(result, out);
      else
        OutType<R>::Free(out);
    }
    return hr;
  }
  static HRESULT WithResult(IDispatch* self, VARIANT* args, VARIANT* result) {
    return CallWithResult(self, args, result, std::make_index_sequence<N - 1>{});
  }
  // Put: one in parameter, no result.
  static HRESULT Put(IDispatch* self, VARIANT* args, VARIANT*) {
    static_assert(N == 1, "a put takes one value");
    return (static_cast<I*>(self)->*M)(ArgType<std::tuple_element_t<0, Params>>::From(args[0]));
  }
};

}  // namespace detail

// The invoker of a get or a method `&I::Member` (its last parameter is the out result).
template <auto M>
constexpr MemberInvoker InvokerOf() {
  return &detail::Thunk<decltype(M), M>::WithResult;
}
// The invoker of a put `&I::put_Member`.
template <auto M>
constexpr MemberInvoker PutInvokerOf() {
  return &detail::Thunk<decltype(M), M>::Put;
}

}  // namespace com
