// VARIANT: the tagged value of late-bound calls, and the argument block of IDispatch::Invoke.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/types.h"

struct IUnknown;
struct IDispatch;
struct IRecordInfo;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_RECORD = 36,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    int64_t llVal;
    uint64_t ullVal;
    int32_t lVal;
    uint32_t ulVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    void* byref;
    int32_t* plVal;
    int16_t* piVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
    struct {
      void* pvRecord;
      IRecordInfo* pRecInfo;
    } rec;
  };
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // the arguments in reverse order: rgvarg[cArgs-1] is the first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);                        // frees what it owns, leaves VT_EMPTY
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);  // deep copy (BSTR duplicated, AddRef)
// Converts to `vt` (I2, I4, BOOL, BSTR, R8 and the other integers), through a reference when `src`
// holds one. Out of range: DISP_E_OVERFLOW; text that is no number: DISP_E_TYPEMISMATCH.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt);

namespace com {

// Owns one VARIANT: cleared when it goes.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  explicit Variant(int32_t v) {
    VariantInit(this);
    vt = VT_I4;
    lVal = v;
  }
  static Variant Bool(bool b) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }
  static Variant Text(const std::u16string& s) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = AllocBstr(s);
    return v;
  }
  static Variant Utf8(const std::string& s) { return Text(Utf8ToUtf16(s)); }
  Variant(const Variant& o) {
    VariantInit(this);
    VariantCopy(this, &o);
  }
  Variant& operator=(const Variant& o) {
    if (this != &o) VariantCopy(this, &o);
    return *this;
  }
  ~Variant() { VariantClear(this); }
};

}  // namespace com
