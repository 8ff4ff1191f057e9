/*
 * Implements the lifecycle and conversion of tagged VARIANT values. VariantInit zeroes a value to
 * VT_EMPTY. VariantClear releases the BSTR or interface that a non-reference variant owns.
 * VariantCopy duplicates the owned resource before replacing the destination. VariantChangeType
 * first reduces any source to an integer, a double or a text through Classify, turns text into a
 * number with TextToNumber when a numeric or boolean type is wanted, and then range-checks and
 * stores the result.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

// A VT_BYREF variant only points at storage it does not own, so nothing is freed for it. Every
// path, including unknown types, ends with the value reset to VT_EMPTY.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(v);
  return S_OK;
}

// The copy is built in tmp before dest is touched, so a failed BSTR allocation or a rejected
// VT_RECORD leaves dest unchanged. Reference variants copy only the pointer.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      // The AddRef happens before dest is cleared, so an interface that dest and src share keeps a
      // reference throughout.
      src->punkVal->AddRef();
    } else if (src->vt == VT_RECORD) {
      return DISP_E_BADVARTYPE;
    }
  }
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

namespace {

// The value of a variant as an integer or a double, through one reference.
enum class Num { None, Int, Real, Text };

// Reads the value either inline or through byref when VT_BYREF is set. Each integer width,
// booleans (true becomes -1) and VT_EMPTY (0) go to *i, reals go to *d and BSTRs go to *s. Only
// the output that matches the returned kind is written.
Num Classify(const VARIANT& v, int64_t* i, double* d, BSTR* s) {
  const bool ref = v.vt & VT_BYREF;
  const VARTYPE t = v.vt & VT_TYPEMASK;
  auto get = [&](auto field, auto* refField) { return ref ? *refField : field; };
  switch (t) {
    case VT_I1:
      *i = ref ? *static_cast<int8_t*>(v.byref) : v.cVal;
      return Num::Int;
    case VT_UI1:
      *i = ref ? *static_cast<uint8_t*>(v.byref) : v.bVal;
      return Num::Int;
    case VT_I2:
      *i = ref ? *v.piVal : v.iVal;
      return Num::Int;
    case VT_UI2:
      *i = ref ? *static_cast<uint16_t*>(v.byref) : v.uiVal;
      return Num::Int;
    case VT_I4:
    case VT_INT:
      *i = get(v.lVal, v.plVal);
      return Num::Int;
    case VT_UI4:
    case VT_UINT:
      *i = ref ? *static_cast<uint32_t*>(v.byref) : v.ulVal;
      return Num::Int;
    case VT_I8:
      *i = ref ? *static_cast<int64_t*>(v.byref) : v.llVal;
      return Num::Int;
    case VT_BOOL:
      *i = (ref ? *v.pboolVal : v.boolVal) ? -1 : 0;
      return Num::Int;
    case VT_R4:
      *d = ref ? *static_cast<float*>(v.byref) : v.fltVal;
      return Num::Real;
    case VT_R8:
      *d = ref ? *static_cast<double*>(v.byref) : v.dblVal;
      return Num::Real;
    case VT_BSTR:
      *s = ref ? *v.pbstrVal : v.bstrVal;
      return Num::Text;
    case VT_EMPTY:
      *i = 0;
      return Num::Int;
    default:
      return Num::None;
  }
}

// Rounds half to even, as automation converts reals to integers.
bool RealToInt(double d, int64_t* out) {
  // The ±9.2e18 bound stays just inside the int64 range (about 9.22e18), so the cast cannot
  // overflow; 1e19 or NaN returns false. Under the default rounding mode nearbyint sends 2.5 to 2
  // and 3.5 to 4.
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return false;
  *out = static_cast<int64_t>(std::nearbyint(d));
  return true;
}

// Blanks and tabs are trimmed first; all-blank text fails. Integer parsing is tried before real
// parsing: " 42 " gives the integer 42, while "1e3" stops strtoll at 'e', so strtod yields the
// real 1000. An integer too large for strtoll sets ERANGE and falls through to strtod.
bool TextToNumber(BSTR s, int64_t* i, double* d, bool* isReal) {
  std::string t = com::BstrUtf8(s);
  size_t a = t.find_first_not_of(" \t");
  size_t b = t.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  t = t.substr(a, b - a + 1);
  errno = 0;
  char* end = nullptr;
  long long ll = std::strtoll(t.c_str(), &end, 10);
  if (end && *end == 0 && errno == 0) {
    *i = ll;
    *isReal = false;
    return true;
  }
  errno = 0;
  double dd = std::strtod(t.c_str(), &end);
  if (end && *end == 0 && errno == 0) {
    *d = dd;
    *isReal = true;
    return true;
  }
  return false;
}

}  // namespace

// The flags argument is ignored. Text sources are copied unchanged to VT_BSTR. Booleans become
// "True"/"False", and reals use %.15g, so 0.1 becomes "0.1".
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  int64_t i = 0;
  double d = 0;
  BSTR s = nullptr;
  Num kind = Classify(*src, &i, &d, &s);
  if (kind == Num::None) return DISP_E_TYPEMISMATCH;

  VARIANT out;
  VariantInit(&out);
  if (vt == VT_BSTR) {
    std::string text;
    if (kind == Num::Text) {
      out.bstrVal = SysAllocStringLen(s, SysStringLen(s));
    } else {
      if (kind == Num::Real) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        text = buf;
      } else if ((src->vt & VT_TYPEMASK) == VT_BOOL) {
        text = i ? "True" : "False";
      } else {
        text = std::to_string(i);
      }
      out.bstrVal = com::AllocBstrUtf8(text);
    }
    out.vt = VT_BSTR;
  } else {
    if (kind == Num::Text) {
      bool isReal = false;
      // Boolean words are recognised only in the three spellings shown; "tRuE" falls through to
      // numeric parsing and fails.
      if (vt == VT_BOOL) {
        const std::string t = com::BstrUtf8(s);
        if (t == "True" || t == "true" || t == "TRUE") {
          i = -1;
          isReal = false;
          kind = Num::Int;
        } else if (t == "False" || t == "false" || t == "FALSE") {
          i = 0;
          kind = Num::Int;
        }
      }
      if (kind == Num::Text) {
        if (!TextToNumber(s, &i, &d, &isReal)) return DISP_E_TYPEMISMATCH;
        kind = isReal ? Num::Real : Num::Int;
      }
    }
    if (vt == VT_R8 || vt == VT_R4) {
      const double r = kind == Num::Real ? d : static_cast<double>(i);
      out.vt = vt;
      if (vt == VT_R8)
        out.dblVal = r;
      else
        out.fltVal = static_cast<float>(r);
    } else if (vt == VT_BOOL) {
      out.vt = VT_BOOL;
      out.boolVal = (kind == Num::Real ? d != 0 : i != 0) ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      // Reals are rounded before the range check: 255.4 to VT_UI1 becomes 255, while 300 or -1 to
      // VT_UI1 returns DISP_E_OVERFLOW.
      if (kind == Num::Real && !RealToInt(d, &i)) return DISP_E_OVERFLOW;
      int64_t lo, hi;
      switch (vt) {
        case VT_I1:
          lo = INT8_MIN;
          hi = INT8_MAX;
          break;
        case VT_UI1:
          lo = 0;
          hi = UINT8_MAX;
          break;
        case VT_I2:
          lo = INT16_MIN;
          hi = INT16_MAX;
          break;
        case VT_UI2:
          lo = 0;
          hi = UINT16_MAX;
          break;
        case VT_I4:
        case VT_INT:
          lo = INT32_MIN;
          hi = INT32_MAX;
          break;
        case VT_UI4:
        case VT_UINT:
          lo = 0;
          hi = UINT32_MAX;
          break;
        case VT_I8:
          lo = INT64_MIN;
          hi = INT64_MAX;
          break;
        default:
          return DISP_E_BADVARTYPE;
      }
      if (i < lo || i > hi) return DISP_E_OVERFLOW;
      out.vt = vt;
      out.llVal = 0;
      switch (vt) {
        case VT_I1:
          out.cVal = static_cast<int8_t>(i);
          break;
        case VT_UI1:
          out.bVal = static_cast<uint8_t>(i);
          break;
        case VT_I2:
          out.iVal = static_cast<int16_t>(i);
          break;
        case VT_UI2:
          out.uiVal = static_cast<uint16_t>(i);
          break;
        case VT_I4:
        case VT_INT:
          out.lVal = static_cast<int32_t>(i);
          break;
        case VT_UI4:
        case VT_UINT:
          out.ulVal = static_cast<uint32_t>(i);
          break;
        default:
          out.llVal = i;
          break;
      }
    }
  }
  // Converting in place keeps the old value in copy until out is installed, and only then releases
  // the old BSTR or interface.
  if (dest == src) {
    VARIANT copy = *dest;
    *dest = out;
    VariantClear(&copy);
  } else {
    VariantClear(dest);
    *dest = out;
  }
  return S_OK;
}
