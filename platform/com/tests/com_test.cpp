// The component-model stand-in: strings, conversions, identifiers and the member-table dispatch.
#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace {

// The length prefix counts bytes, so 3 characters give 6. The embedded zero survives because the
// length, not the terminator, decides the text.
TEST(Bstr, CarriesItsLengthAndMayHoldZeros) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(s)[-1], 6u);  // the length prefix just before the characters
  EXPECT_EQ(s[3], 0);                                 // and a terminating zero after them
  EXPECT_EQ(com::BstrText(s), std::u16string(text, 3));
  SysFreeString(s);
  // A null BSTR reads as empty text, but SysAllocString(u"") still returns a real zero-length
  // string, so null and empty stay distinct.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(com::BstrText(nullptr), u"");
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Text, ConvertsBetweenUtf8AndUtf16) {
  const std::pair<std::string, std::u16string> good[] = {
      {"", u""}, {"KORVASAET", u"KORVASAET"}, {"错误！", u"错误！"}, {"\xF0\x9F\x98\x80", u"\U0001F600"}};
  // Each pair is checked in both directions, so both columns must be valid text.
  for (const auto& [u8, u16] : good) {
    EXPECT_EQ(com::Utf8ToUtf16(u8), u16);
    EXPECT_EQ(com::Utf16ToUtf8(u16), u8);
  }
  // Bytes that are no UTF-8 become U+FFFD one by one; nothing is dropped silently.
  EXPECT_EQ(com::Utf8ToUtf16("a\xFF"
                             "b"),
            u"a\uFFFDb");
  EXPECT_EQ(com::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(com::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(com::Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");            // cut short
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(com::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "?x");
}

TEST(Guid, RegistryFormRoundTrips) {
  const GUID g = {0x2DA0529E, 0x73C8, 0x413C, {0xB8, 0x12, 0xAC, 0xE2, 0x07, 0xB6, 0xC6, 0x39}};
  EXPECT_EQ(GuidToString(g), "{2DA0529E-73C8-413C-B812-ACE207B6C639}");
  GUID back{};
  ASSERT_TRUE(GuidFromString("{2da0529e-73c8-413c-b812-ace207b6c639}", &back));
  EXPECT_EQ(back, g);
  // The bad inputs are, in order: empty text, no braces (36 characters), one digit short (37), a
  // non-hex X, and a plus sign where a dash must be.
  for (const char* bad : {"", "2DA0529E-73C8-413C-B812-ACE207B6C639", "{2DA0529E-73C8-413C-B812-ACE207B6C63}",
                          "{2DA0529E-73C8-413C-B812-ACE207B6C63X}", "{2DA0529E+73C8-413C-B812-ACE207B6C639}"})
    EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
}

// value is compared against boolVal, iVal or lVal, depending on the target type.
struct ChangeCase {
  const char* what;
  com::Variant from;
  VARTYPE to;
  HRESULT hr;
  int64_t value;  // for integers and booleans
};

TEST(Variant, ChangesTypeAsAutomationDoes) {
  auto i8 = [](int64_t v) {
    com::Variant x;
    x.vt = VT_I8;
    x.llVal = v;
    return x;
  };
  auto r8 = [](double v) {
    com::Variant x;
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
  };
  // The rounding cases show round half to even: 2.5 gives 2 and -3.5 gives -4. The limits are also
  // exercised: 4294967296 is 2^32, 2147483648 is one past INT32_MAX, true becomes -1 as a long,
  // and 40000 exceeds the largest 16-bit value of 32767.
  const ChangeCase cases[] = {
      {"text to long", com::Variant::Utf8("1040"), VT_I4, S_OK, 1040},
      {"text with blanks", com::Variant::Utf8(" -7 "), VT_I4, S_OK, -7},
      {"text that is no number", com::Variant::Utf8("10x"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"empty text", com::Variant::Utf8(""), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text beyond 32 bits", com::Variant::Utf8("4294967296"), VT_I4, DISP_E_OVERFLOW, 0},
      {"64-bit in range", i8(-2147483648LL), VT_I4, S_OK, INT32_MIN},
      {"64-bit beyond", i8(2147483648LL), VT_I4, DISP_E_OVERFLOW, 0},
      {"real rounds half to even", r8(2.5), VT_I4, S_OK, 2},
      {"real rounds", r8(-3.5), VT_I4, S_OK, -4},
      {"real beyond", r8(1e12), VT_I4, DISP_E_OVERFLOW, 0},
      {"long to boolean", com::Variant(5), VT_BOOL, S_OK, VARIANT_TRUE},
      {"zero to boolean", com::Variant(0), VT_BOOL, S_OK, VARIANT_FALSE},
      {"text True to boolean", com::Variant::Utf8("True"), VT_BOOL, S_OK, VARIANT_TRUE},
      {"boolean to long", com::Variant::Bool(true), VT_I4, S_OK, -1},
      {"long to short beyond", com::Variant(40000), VT_I2, DISP_E_OVERFLOW, 0},
  };
  for (const ChangeCase& c : cases) {
    com::Variant out;
    EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.what;
    // A failed change leaves the destination VT_EMPTY, not half written.
    if (c.hr != S_OK) {
      EXPECT_EQ(out.vt, VT_EMPTY) << c.what;
      continue;
    }
    ASSERT_EQ(out.vt, c.to) << c.what;
    EXPECT_EQ(c.to == VT_BOOL ? out.boolVal : c.to == VT_I2 ? out.iVal : out.lVal, c.value) << c.what;
  }
  com::Variant text;
  // cases[9] is the real 1e12. It overflows VT_I4 but still converts to text, so reordering the
  // cases array changes what this checks.
  ASSERT_EQ(VariantChangeType(&text, &cases[9].from, 0, VT_BSTR), S_OK);
  EXPECT_EQ(com::BstrUtf8(text.bstrVal), "1000000000000");
  // In place: the old string is freed, the new value takes its place.
  com::Variant inPlace = com::Variant::Utf8("12");
  // Source and destination are the same Variant here, so the conversion must read the string
  // before it frees it.
  ASSERT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I4), S_OK);
  EXPECT_EQ(inPlace.lVal, 12);
}

TEST(Variant, CopyDuplicatesStringsAndClearFreesThem) {
  com::Variant a = com::Variant::Utf8("text");
  com::Variant b(a);
  ASSERT_EQ(b.vt, VT_BSTR);
  // A copy allocates its own BSTR, so clearing a leaves b's text intact.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(com::BstrText(b.bstrVal), u"text");
  VariantClear(&a);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(com::BstrText(b.bstrVal), u"text");
}

// A small dual interface of the test's own, to check the dispatch engine on its own.
struct ICalc : IDispatch {
  // After the three IUnknown and four IDispatch slots, these four methods take slots 7 to 10,
  // which are the numbers given in kCalcMembers.
  virtual HRESULT STDMETHODCALLTYPE get_Value(int32_t* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Value(int32_t v) = 0;
  virtual HRESULT STDMETHODCALLTYPE Join(BSTR a, int32_t n, BSTR b, VARIANT_BOOL* ok) = 0;
  virtual HRESULT STDMETHODCALLTYPE Fail(VARIANT_BOOL* ok) = 0;
};

// Reference counting is stubbed because each test keeps Calc on its stack. The IDispatch entry
// points are not implemented because kCalc.Invoke is called directly instead.
class Calc final : public ICalc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Value(int32_t* v) override {
    *v = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Value(int32_t v) override {
    value = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Join(BSTR a, int32_t n, BSTR b, VARIANT_BOOL* ok) override {
    joined = com::BstrUtf8(a) + std::to_string(n) + com::BstrUtf8(b);
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  // The method sets thread error text and then fails, which lets the table turn the failure into
  // DISP_E_EXCEPTION with that text.
  HRESULT STDMETHODCALLTYPE Fail(VARIANT_BOOL*) override {
    com::SetErrorText(IID_IDispatch, "Calc", "it failed");
    return E_ACCESSDENIED;
  }
  int32_t value = 0;
  std::string joined;
};

const com::ParamInfo kValue[] = {{"Value", VT_I4}};
const com::ParamInfo kJoin[] = {{"A", VT_BSTR}, {"N", VT_I4}, {"B", VT_BSTR}};
// DISPID 1 appears twice, once as PropGet and once as PropPut, and the invoke flags choose between
// them.
const com::MemberInfo kCalcMembers[] = {
    {"Value", 1, com::MemberKind::PropGet, 0, VT_I4, nullptr, 0, "Value", 7, com::InvokerOf<&ICalc::get_Value>()},
    {"Value", 1, com::MemberKind::PropPut, 0, VT_I4, kValue, 1, nullptr, 8, com::PutInvokerOf<&ICalc::put_Value>()},
    {"Join", 2, com::MemberKind::Method, 0, VT_BOOL, kJoin, 3, "Value", 9, com::InvokerOf<&ICalc::Join>()},
    {"Fail", 3, com::MemberKind::Method, 0, VT_BOOL, nullptr, 0, "Value", 10, com::InvokerOf<&ICalc::Fail>()},
};
// The count 4 must equal the number of entries in kCalcMembers.
const com::DispatchTable kCalc = {kCalcMembers, 4};

TEST(DispatchTable, TakesArgumentsLastFirstAndConvertsThem) {
  Calc calc;
  // rgvarg holds the arguments in reverse: B, N, A.
  com::Variant args[3] = {com::Variant::Utf8("]"), com::Variant::Utf8("42"), com::Variant::Utf8("[")};
  // The fields are the arguments, the named-argument DISPIDs, then the counts of each. The string
  // "42" reaches Join as 42 because kJoin declares N as VT_I4.
  DISPPARAMS p = {args, nullptr, 3, 0};
  com::Variant r;
  ASSERT_EQ(kCalc.Invoke(&calc, 2, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(calc.joined, "[42]");
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  // The caller's arguments are left as they were.
  EXPECT_EQ(args[1].vt, VT_BSTR);

  com::Variant v(9);
  DISPID put = DISPID_PROPERTYPUT;
  // A property put passes its value as one named argument whose DISPID is DISPID_PROPERTYPUT.
  DISPPARAMS pp = {&v, &put, 1, 1};
  ASSERT_EQ(kCalc.Invoke(&calc, 1, DISPATCH_PROPERTYPUT, &pp, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(calc.value, 9);
  // A get with no arguments may pass null parameters and still fill r.
  ASSERT_EQ(kCalc.Invoke(&calc, 1, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 9);
}

TEST(DispatchTable, AFailedMemberBecomesAnExceptionWithItsErrorInformation) {
  Calc calc;
  EXCEPINFO ex{};
  com::Variant r;
  // The thread's error object supplies the source and description, and the member's own failure
  // code is placed in scode.
  ASSERT_EQ(kCalc.Invoke(&calc, 3, DISPATCH_METHOD, nullptr, &r, &ex, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(ex.scode, E_ACCESSDENIED);
  EXPECT_EQ(com::BstrUtf8(ex.bstrSource), "Calc");
  EXPECT_EQ(com::BstrUtf8(ex.bstrDescription), "it failed");
  EXPECT_EQ(r.vt, VT_EMPTY);
  // The test frees these BSTRs because EXCEPINFO hands them to the caller.
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrDescription);
}

}  // namespace
