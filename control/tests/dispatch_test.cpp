// Late binding against the function table: the member table is in function-table order, a getter
// called through its slot and through Invoke agrees, and malformed calls get the standard errors.
#include <set>

#include "control/tests/host.h"
#include "platform/win/messagebox.h"

namespace {

using namespace qtest;
using com::MemberKind;
namespace D = QuillonDispid;

// Adds nothing to ControlHost, so every TEST_F below runs with the host's own setup and uses its
// NewQuillon and NewControl factories.
class Dispatch : public ControlHost {};

// Walks the static member table twice. The first pass checks slot numbering and counts puts,
// methods and distinct dispids. The second pass groups entries into rows by dispid to check the
// browsable and hidden flags. The expected counts fit together: 36 puts each reuse the dispid of
// the get before them, so 117 entries leave 117 − 36 = 81 distinct ids.
TEST(MemberTable, FollowsTheFunctionTableOfIQuillon) {
  // 7 entries of IUnknown and IDispatch, then one per get, put and method in table order.
  ASSERT_EQ(IQuillonTable.count, 117u);
  // A set, so the get and put of one property collapse into a single id.
  std::set<DISPID> ids;
  size_t puts = 0, methods = 0;
  for (size_t i = 0; i < IQuillonTable.count; ++i) {
    const com::MemberInfo& m = IQuillonTable.members[i];
    // Table index and vtable slot must advance together; the getter comparison below indexes the
    // vtable by m.slot and relies on this.
    EXPECT_EQ(m.slot, kIQuillonFirstSlot + static_cast<int>(i)) << m.name;
    ids.insert(m.dispid);
    // A put is the only kind allowed to share a dispid, and only with its neighbour.
    if (m.kind == MemberKind::PropPut) {
      ++puts;
      // A put sits right behind the get of the same property.
      ASSERT_GT(i, 0u);
      // The ASSERT just above keeps this i − 1 index from underflowing if a put ever came first.
      EXPECT_EQ(IQuillonTable.members[i - 1].kind, MemberKind::PropGet) << m.name;
      EXPECT_EQ(IQuillonTable.members[i - 1].dispid, m.dispid) << m.name;
    }
    // Methods are counted apart from getters; 10 methods, 36 puts and 71 getters make the 117
    // entries.
    if (m.kind == MemberKind::Method) ++methods;
  }
  EXPECT_EQ(ids.size(), 81u);
  EXPECT_EQ(methods, 10u);
  EXPECT_EQ(puts, 36u);
  // Rows 1..36 are not browsable, and exactly two getters are hidden.
  size_t row = 0;
  // Holds the previous entry's dispid, so a get followed by its put stays in one row.
  DISPID last = 0;
  std::vector<DISPID> hidden;
  for (size_t i = 0; i < IQuillonTable.count; ++i) {
    const com::MemberInfo& m = IQuillonTable.members[i];
    // Starts a new row on each new dispid. For example, entries get X, put X, get Y are numbered
    // rows 1, 1, 2.
    if (i == 0 || m.dispid != last) ++row;
    last = m.dispid;
    // Checks both directions: rows 1 to 36 must carry the non-browsable flag, and every later row
    // must lack it.
    EXPECT_EQ((m.flags & com::kMemberNonBrowsable) != 0, row <= 36) << m.name;
    // Collected in table order, so the vector comparison below also fixes the order of the two
    // hidden members.
    if (m.flags & com::kMemberHidden) hidden.push_back(m.dispid);
  }
  // 0x10D is the id that the name test below resolves for currentpatientlist_patientbirthdate.
  EXPECT_EQ(hidden, (std::vector<DISPID>{0x10D, 0x111}));
  EXPECT_EQ(IQuillonTable.members[IQuillonTable.count - 1].resultName, std::string("Result"));  // ReInitialize
}

// A value for each writable property that differs from every other property's.
Variant DistinctValue(const com::MemberInfo& m, int k) {
  // Keyed on the member's name, because several writable properties share a type and need separate
  // branches.
  const std::string name = m.name;
  // A text property receives its own name, so no two strings match; the end of the getter test
  // reads back "FindSCUIP" for this reason.
  if (m.type == VT_BSTR) return Variant::Utf8(name);
  // Booleans alternate with the table index k, since two values cannot all differ.
  if (m.type == VT_BOOL) return Variant::Bool(k % 2 == 0);
  if (name == "OCXLanguage") return Variant(1);
  // Only the two transfer-syntax properties reach here, and they get 5 and 6 respectively.
  if (name.find("TransferSyntaxes") != std::string::npos) return Variant(name == "StoreSCPTransferSyntaxes" ? 5 : 6);
  // k is the member's table index, so PDU sizes differ from each other and stay at 5000 or more;
  // the read-back check of StoreSCPPDUSize depends on that floor.
  if (name.find("PDUSize") != std::string::npos) return Variant(5000 + k);
  return Variant(100 + k);  // timeouts, ports, positions
}

using LongGetter = HRESULT (*)(IQuillon*, int32_t*);
using TextGetter = HRESULT (*)(IQuillon*, BSTR*);
using BoolGetter = HRESULT (*)(IQuillon*, VARIANT_BOOL*);

// Writes every writable property late-bound, then reads each non-record getter twice, once through
// its vtable slot and once through Invoke, and compares the two answers.
TEST_F(Dispatch, EveryGetterAnswersTheSameThroughItsSlotAndThroughInvoke) {
  auto q = NewQuillon();
  ASSERT_TRUE(q);
  // The same object serves both paths: d for Invoke, q for the vtable.
  IDispatch* d = q.get();
  for (size_t i = 0; i < IQuillonTable.count; ++i) {
    const com::MemberInfo& m = IQuillonTable.members[i];
    if (m.kind != MemberKind::PropPut) continue;
    // Passes the table index as k, which is unique per put.
    Variant value = DistinctValue(m, static_cast<int>(i));
    EXCEPINFO ex{};
    // A put must name its value DISPID_PROPERTYPUT, or Invoke refuses it, as the malformed-call
    // test shows.
    const HRESULT hr =
        InvokeRaw(d, m.dispid, DISPATCH_PROPERTYPUT, {value}, nullptr, &ex, nullptr, {DISPID_PROPERTYPUT});
    // Every value is one the property takes: each write succeeds.
    EXPECT_EQ(hr, S_OK) << m.name << " refused with " << std::hex << ex.scode;
    // Freed on every pass whether or not Invoke filled them; SysFreeString ignores null.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
  }
  // The first pointer-sized word of the COM object is its vtable pointer, and m.slot indexes that
  // table directly.
  void** vtable = *reinterpret_cast<void***>(q.get());
  size_t compared = 0;
  for (size_t i = 0; i < IQuillonTable.count; ++i) {
    const com::MemberInfo& m = IQuillonTable.members[i];
    // Puts and methods are skipped, and so are records, which have no VARIANT form and so cannot
    // be compared.
    if (m.kind != MemberKind::PropGet || m.type == VT_RECORD) continue;
    Variant late;
    EXCEPINFO ex{};
    const HRESULT lateHr = InvokeRaw(d, m.dispid, DISPATCH_PROPERTYGET, {}, &late, &ex);
    HRESULT earlyHr;
    Variant early;
    // The function-pointer type is chosen from m.type. Any getter type other than VT_I4 or VT_BSTR
    // falls to the boolean branch.
    if (m.type == VT_I4) {
      int32_t v = 0;
      earlyHr = reinterpret_cast<LongGetter>(vtable[m.slot])(q.get(), &v);
      early = Variant(v);
    } else if (m.type == VT_BSTR) {
      BSTR s = nullptr;
      earlyHr = reinterpret_cast<TextGetter>(vtable[m.slot])(q.get(), &s);
      // Wraps the returned string in early so both results can be compared through the same
      // Variant fields.
      early.vt = VT_BSTR;
      early.bstrVal = s;
    } else {
      VARIANT_BOOL b = 0;
      earlyHr = reinterpret_cast<BoolGetter>(vtable[m.slot])(q.get(), &b);
      // Converted through Variant::Bool so early holds a VT_BOOL like the late result.
      early = Variant::Bool(b != 0);
    }
    // Every getter of a new control succeeds both ways (a failure is the member's fault, not the call's).
    EXPECT_EQ(earlyHr, S_OK) << m.name;
    EXPECT_EQ(lateHr, S_OK) << m.name << " failed with " << std::hex << ex.scode;
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    // Once either call has failed, its values are not compared; the failure is already reported
    // above.
    if (earlyHr != S_OK || lateHr != S_OK) continue;
    // ASSERT rather than EXPECT, because reading the union field of the wrong type would compare
    // garbage.
    ASSERT_EQ(late.vt, m.type) << m.name;
    if (m.type == VT_I4) {
      EXPECT_EQ(late.lVal, early.lVal) << m.name;
    } else if (m.type == VT_BSTR) {
      EXPECT_EQ(com::BstrText(late.bstrVal), com::BstrText(early.bstrVal)) << m.name;
    } else if (m.type == VT_BOOL) {
      EXPECT_EQ(late.boolVal, early.boolVal) << m.name;
    }
    ++compared;
  }
  // A lower bound only: getters skipped by a failure do not count.
  EXPECT_GE(compared, 35u);
  // The writes reached the properties they name (a sample read early-bound).
  int32_t pdu = 0;
  // Reads back through the vtable and Invoke together.
  ASSERT_EQ(q->get_StoreSCPPDUSize(&pdu), S_OK);
  EXPECT_EQ(Long(Get(d, D::StoreSCPPDUSize)), pdu);
  // Confirms the 5000 + k value from DistinctValue actually reached the property.
  EXPECT_GE(pdu, 5000);
  com::Bstr ip;
  ASSERT_EQ(q->get_FindSCUIP(ip.out()), S_OK);
  // Confirms that the text written (the property's own name) landed on that property and not on
  // another.
  EXPECT_EQ(ip.utf8(), "FindSCUIP");
}

// GetIDsOfNames matches member names case-insensitively, maps parameter names to zero-based
// positions, and rejects any riid other than IID_NULL.
TEST_F(Dispatch, NamesResolveWithoutRegardToCase) {
  auto d = NewControl();
  const std::pair<const char16_t*, DISPID> names[] = {
      {u"getpatientlist", 0xD4}, {u"GETPATIENTLIST", 0xD4}, {u"OcxLanguage", 0x11F},
      {u"storescpisrun", 0xCE},  {u"ReInitialize", 0xD0},   {u"currentpatientlist_patientbirthdate", 0x10D},
  };
  // Each spelling must give the same dispid; 0xD4 is GetPatientList in both letter cases.
  for (auto [name, want] : names) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
    EXPECT_EQ(id, want) << com::Utf16ToUtf8(name);
  }
  LPOLESTR unknown = const_cast<LPOLESTR>(u"GetPatients");
  DISPID id = 0;
  // An unknown name fails the whole call and writes DISPID_UNKNOWN into its slot.
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Parameter names of a method resolve to their positions.
  LPOLESTR withParams[] = {const_cast<LPOLESTR>(u"GetPatientList"), const_cast<LPOLESTR>(u"patientname"),
                           const_cast<LPOLESTR>(u"MODALITY")};
  DISPID ids[3] = {};
  // The first name is the member and the rest are its parameters. Here patientname resolves to 1
  // and MODALITY to 3, the second and fourth of GetPatientList's four parameters.
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, withParams, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 0xD4);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 3);
  // Any riid other than IID_NULL is refused, here with only the member name passed.
  EXPECT_EQ(d->GetIDsOfNames(IID_IQuillon, withParams, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, MalformedCallsGetTheStandardErrors) {
  auto d = NewControl();
  Variant r;
  // 99 is a sentinel: the named-argument cases below check whether Invoke wrote an index or left
  // argErr alone.
  UINT argErr = 99;
  struct Case {
    const char* what;
    HRESULT hr;
  };
  // Every call runs while the array is being initialised, in order, against one control.
  const Case cases[] = {
      {"unknown dispid", InvokeRaw(d.get(), 0x999, DISPATCH_PROPERTYGET, {}, &r)},
      {"put of a read-only property", Put(d.get(), D::StoreSCPPort, Variant(1))},
      {"method called as a put", Put(d.get(), D::StopStoreSCP, Variant(1))},
      {"get with an argument", InvokeRaw(d.get(), D::FindSCUPort, DISPATCH_PROPERTYGET, {Variant(1)}, &r)},
      {"method with too few arguments",
       InvokeRaw(d.get(), D::GetPatientList, DISPATCH_METHOD, {Variant::Utf8("a"), Variant::Utf8("b")}, &r)},
      {"method with too many arguments", InvokeRaw(d.get(), D::StopStoreSCP, DISPATCH_METHOD, {Variant(1)}, &r)},
      {"put with two values", InvokeRaw(d.get(), D::FindSCUPort, DISPATCH_PROPERTYPUT, {Variant(1), Variant(2)},
                                        nullptr, nullptr, nullptr, {DISPID_PROPERTYPUT})},
      {"named argument that is no parameter",
       InvokeRaw(d.get(), D::StopStoreSCP, DISPATCH_METHOD, {Variant(1)}, &r, nullptr, nullptr, {0})},
      {"put without its named value", InvokeRaw(d.get(), D::FindSCUPort, DISPATCH_PROPERTYPUT, {Variant(1)}, nullptr)},
      {"record through late binding", InvokeRaw(d.get(), D::CurrentPatientList, DISPATCH_PROPERTYGET, {}, &r)},
  };
  // Paired with cases by position, so a new case needs its expected code at the same index.
  const HRESULT expected[] = {DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT,
                              DISP_E_BADPARAMCOUNT,  DISP_E_BADPARAMCOUNT,  DISP_E_BADPARAMCOUNT,  DISP_E_PARAMNOTFOUND,
                              DISP_E_PARAMNOTFOUND,  DISP_E_BADVARTYPE};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].hr, expected[i]) << cases[i].what;

  // Named arguments that cannot be placed: the error names the argument (its rgvarg index).
  {
    // Given in parameter order: host, port and two titles. The named-argument ids below label the
    // first rgvarg entries, and argErr reports the rgvarg index of the argument that could not be
    // placed.
    const std::vector<Variant> four = {Variant::Utf8("h"), Variant(104), Variant::Utf8("A"), Variant::Utf8("B")};
    struct Named {
      const char* what;
      std::vector<DISPID> named;
      // The status Invoke must return for this case.
      HRESULT hr;
      // The rgvarg index expected in argErr; 99 means Invoke must not touch it.
      UINT argErr;
    } named[] = {
        {"a position past the last parameter", {4}, DISP_E_PARAMNOTFOUND, 0},
        {"a negative position", {1, -7}, DISP_E_PARAMNOTFOUND, 1},
        {"one parameter named twice", {2, 2}, DISP_E_PARAMNOTFOUND, 1},
        {"a named parameter also given by position", {0}, DISP_E_PARAMNOTFOUND, 0},
        {"more names than arguments", {0, 1, 2, 3, 0}, E_INVALIDARG, 99},
    };
    // For example, {1, −7} names rgvarg[0] position 1 and rgvarg[1] position −7, so the failure is
    // reported at index 1. Five names for four arguments is refused outright, with argErr left at
    // 99.
    for (const Named& c : named) {
      // Reset before each case so an index left over from an earlier case cannot pass.
      argErr = 99;
      // StartEchoSCU takes four parameters, so each case passes exactly four values.
      EXPECT_EQ(InvokeRaw(d.get(), D::StartEchoSCU, DISPATCH_METHOD, four, &r, nullptr, &argErr, c.named), c.hr)
          << c.what;
      EXPECT_EQ(argErr, c.argErr) << c.what;
    }
    // A property put keeps its one named value; any other name is refused.
    EXPECT_EQ(InvokeRaw(d.get(), D::FindSCUPort, DISPATCH_PROPERTYPUT, {Variant(1)}, nullptr, nullptr, nullptr, {0}),
              DISP_E_NONAMEDARGS);
  }

  // Called directly, not through InvokeRaw, to pass a non-null riid; Invoke rejects it just as
  // GetIDsOfNames does.
  EXPECT_EQ(d->Invoke(D::FindSCUPort, IID_IQuillon, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);

  // Arguments are converted to their declared types; a failure names the argument (rgvarg index).
  EXPECT_EQ(InvokeRaw(d.get(), D::FindSCUPort, DISPATCH_PROPERTYPUT, {Variant::Utf8("port")}, nullptr, nullptr, &argErr,
                      {DISPID_PROPERTYPUT}),
            DISP_E_TYPEMISMATCH);
  // Only one argument was given, so the failed one is rgvarg[0].
  EXPECT_EQ(argErr, 0u);
  // Resets the sentinel so the method case below must write its own index.
  argErr = 99;
  EXPECT_EQ(InvokeRaw(d.get(), D::StartEchoSCU, DISPATCH_METHOD,
                      {Variant::Utf8("host"), Variant::Utf8("x104"), Variant::Utf8("A"), Variant::Utf8("B")}, &r,
                      nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // rgvarg holds arguments in reverse: with four arguments, parameter p sits at index 3 − p, so
  // the port (p = 1) is at 2.
  EXPECT_EQ(argErr, 2u);  // Port is the second of four: rgvarg[2]
  Variant big;
  big.vt = VT_I8;
  // 5000000000 is above the int32 maximum of 2147483647, so conversion to the declared long fails
  // with an overflow.
  big.llVal = 5000000000LL;
  EXPECT_EQ(Put(d.get(), D::FindSCUPort, big), DISP_E_OVERFLOW);
  // 104 is a new control's FindSCUPort value, as the outcome table shows, so none of the refused
  // puts above changed it.
  EXPECT_EQ(Long(Get(d.get(), D::FindSCUPort)), 104);  // nothing stored
}

// Puts and gets are converted to the declared parameter types, as VariantChangeType-style coercion
// would do: text to long, long to text, double to long, and a by-reference long dereferenced.
TEST_F(Dispatch, ArgumentsAreConvertedAsTheTypeLibraryDeclares) {
  auto d = NewControl();
  // The text "1040" is parsed into the long property.
  ASSERT_EQ(Put(d.get(), D::FindSCUPort, Variant::Utf8("1040")), S_OK);
  EXPECT_EQ(Long(Get(d.get(), D::FindSCUPort)), 1040);
  ASSERT_EQ(Put(d.get(), D::FindSCUIP, Variant(42)), S_OK);
  EXPECT_EQ(Text(Get(d.get(), D::FindSCUIP)), "42");
  Variant real;
  real.vt = VT_R8;
  real.dblVal = 2.5;  // rounds half to even, as automation does
  ASSERT_EQ(Put(d.get(), D::FindSCUTimeout, real), S_OK);
  // 2.5 lies exactly halfway, so it rounds to the even neighbour, 2.
  EXPECT_EQ(Long(Get(d.get(), D::FindSCUTimeout)), 2);
  // By reference, as script hosts pass their variables.
  int32_t port = 2222;
  Variant ref;
  ref.vt = VT_I4 | VT_BYREF;
  // Points at a stack variable, so ref must not outlive this scope.
  ref.plVal = &port;
  ASSERT_EQ(Put(d.get(), D::MoveSCUPort, ref), S_OK);
  ref.vt = VT_EMPTY;  // the reference is not ours to clear
  EXPECT_EQ(Long(Get(d.get(), D::MoveSCUPort)), 2222);
  // A property may be read with the method flag as well.
  Variant v;
  // Both flags together, as scripting hosts often send for a property read; the get path answers.
  ASSERT_EQ(InvokeRaw(d.get(), D::MoveSCUPort, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &v), S_OK);
  EXPECT_EQ(Long(v), 2222);
  // A result nobody asked for is dropped.
  ASSERT_EQ(InvokeRaw(d.get(), D::FindSCUIP, DISPATCH_PROPERTYGET, {}, nullptr), S_OK);
}

// The same GetPatientList query goes once through the vtable and once through Invoke with the
// literal dispid 0xD4, which the name test maps to GetPatientList. Both are expected to report the
// same failed result.
TEST_F(Dispatch, ALateBoundMethodReachesTheSameEntryAsTheEarlyBoundCall) {
  auto q = NewQuillon();
  // A freshly picked free port, so the query reaches no peer.
  ASSERT_EQ(q->put_FindSCUPort(testsupport::PickFreePort()), S_OK);
  com::Bstr id(u""), name(u"DOE*"), date(u""), modality(u"CT");
  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a method that never writes its result fails
  // the check below.
  VARIANT_BOOL early = 7;
  const HRESULT earlyHr = q->GetPatientList(id.get(), name.get(), date.get(), modality.get(), &early);
  Variant late;
  EXCEPINFO ex{};
  const HRESULT lateHr =
      InvokeRaw(q.get(), 0xD4, DISPATCH_METHOD,
                {Variant::Utf8(""), Variant::Utf8("DOE*"), Variant::Utf8(""), Variant::Utf8("CT")}, &late, &ex);
  // Nothing listens at the peer's port: both calls complete, and both report the failed query.
  EXPECT_EQ(earlyHr, S_OK);
  EXPECT_EQ(lateHr, S_OK) << "failed with " << std::hex << ex.scode;
  // S_OK with a FALSE result is how a failed query is reported, not as an error code.
  EXPECT_EQ(early, VARIANT_FALSE);
  EXPECT_EQ(Bool(late), early);
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrDescription);
}

// One late-bound call of a member: its arguments (for a put, the value), the status Invoke must
// answer and the outcome: a getter's result, the value a put leaves for the getter, a method's result
// and the message boxes it shows.
struct LateCall {
  // Matched by exact name against the member table, together with kind.
  const char* member;
  // Chooses the Invoke flag: property get, property put or method.
  MemberKind kind;
  // For a put, this holds the single value to write.
  std::vector<Variant> args;
  // For a put, this is the value the getter reads back afterwards, which can differ from what was
  // written; for example, MoveSCUPDUSize takes 131073 but keeps 16384.
  Variant want;
  // Defaults to S_OK; only Record sets a different status.
  HRESULT hr = S_OK;
  // Expected number of message boxes the call shows, counted with MessageBoxRecorder.
  size_t boxes = 0;
};

// Takes no arguments; want is the getter's answer.
LateCall G(const char* member, Variant want) { return {member, MemberKind::PropGet, {}, std::move(want)}; }
// value is written and readBack is what the getter answers afterwards.
LateCall P(const char* member, Variant value, Variant readBack) {
  return {member, MemberKind::PropPut, {std::move(value)}, std::move(readBack)};
}
// The expected result is wrapped as a VT_BOOL, matching how methods answer late-bound.
LateCall M(const char* member, std::vector<Variant> args, bool result, size_t boxes = 0) {
  return {member, MemberKind::Method, std::move(args), Variant::Bool(result), S_OK, boxes};
}
// Records have no VARIANT form here: only the function table reaches them.
LateCall Record(const char* member) { return {member, MemberKind::PropGet, {}, Variant(), DISP_E_BADVARTYPE}; }

// Short builders keep the outcome table one row per call.
Variant S(const char* text) { return Variant::Utf8(text); }
Variant L(int32_t value) { return Variant(value); }
Variant B(bool value) { return Variant::Bool(value); }

// Renders a result for failure messages only; any type it does not know shows as its vt number.
std::string Shown(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "(empty)";
    case VT_I4:
      return "long " + std::to_string(v.lVal);
    case VT_BOOL:
      return "bool " + std::to_string(v.boolVal);
    case VT_BSTR:
      return "text \"" + com::BstrUtf8(v.bstrVal) + "\"";
    default:
      return "vt " + std::to_string(v.vt);
  }
}

// Values with different types never match, so a long 0 does not equal a boolean false.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I4:
      return a.lVal == b.lVal;
    case VT_BOOL:
      return a.boolVal == b.boolVal;
    case VT_BSTR:
      return com::BstrText(a.bstrVal) == com::BstrText(b.bstrVal);
    default:
      // Every other shared type is equal only when both values are empty, which is what a refused
      // record call leaves next to the default Variant the Record rows hold.
      return a.vt == VT_EMPTY;
  }
}

// Calls every member of the table late-bound, in table order, on one control, and checks each
// one's status, result or read-back value, and its message-box count. Gets come before puts, so
// each get sees a new control's value.
TEST_F(Dispatch, EveryMemberAnswersLateBoundWithItsDocumentedOutcome) {
  auto d = NewControl();
  ASSERT_TRUE(d);
  // Captures boxes instead of showing them; it is cleared before each call so counts are per call.
  win::MessageBoxRecorder boxes;
  // Every run ends at once: nothing listens at the peers' ports, and the store server's directory is missing.
  const int findPort = testsupport::PickFreePort(), movePort = testsupport::PickFreePort();
  const int receivePort = testsupport::PickFreePort(), echoPort = testsupport::PickFreePort();
  const std::string receiveDir = Scratch("received");
  // The receive directory must exist before MoveSCUReceiveDir is written, as its row expects the
  // path to read back unchanged.
  ASSERT_TRUE(testsupport::MakeDirs(receiveDir));
  const std::string file = Scratch("ct.dcm");
  std::string error;
  testsupport::TestObject object;
  // A real DICOM file on disk for StartStoreSCU to send.
  ASSERT_TRUE(testsupport::WriteDicom(object, file, &error)) << error;

  // In the order of the function table: a property's get (the value of a new control) before its put.
  const LateCall calls[] = {
      G("StoreSCPIsRun", B(false)),  // probes 127.0.0.1:104, where nothing listens
      G("StoreSCPPort", L(104)),
      G("StoreSCPDir", S("")),
      G("StoreSCPAETitle", S("KORVASAET")),
      G("StoreSCPSaveFileAsDateTime", B(false)),
      P("StoreSCPSaveFileAsDateTime", B(true), B(true)),
      G("MoveSCUMoveSuccess", B(false)),
      G("FindSCUFindSuccess", B(false)),
      G("MoveSCUIP", S("127.0.0.1")),
      P("MoveSCUIP", S("127.0.0.2"), S("127.0.0.2")),
      G("MoveSCUPort", L(104)),
      P("MoveSCUPort", L(movePort), L(movePort)),
      G("MoveSCUCallingAETitle", S("KORVASAET")),
      P("MoveSCUCallingAETitle", S("MOVECALLING"), S("MOVECALLING")),
      G("MoveSCUCalledAETitle", S("KORVASAET")),
      P("MoveSCUCalledAETitle", S("MOVECALLED"), S("MOVECALLED")),
      G("MoveSCUMoveDstAETitle", S("KORVASAET")),
      P("MoveSCUMoveDstAETitle", S("  MOVEDST  "), S("MOVEDST")),
      G("MoveSCUReceivePort", L(104)),
      P("MoveSCUReceivePort", L(receivePort), L(receivePort)),
      G("MoveSCUTimeout", L(0)),
      P("MoveSCUTimeout", L(5), L(5)),
      G("MoveSCUDIMSETimeout", L(0)),
      P("MoveSCUDIMSETimeout", L(5000), L(5000)),
      G("MoveSCUPDUSize", L(16384)),
      P("MoveSCUPDUSize", L(131073), L(16384)),
      G("FindSCUIP", S("127.0.0.1")),
      P("FindSCUIP", S("127.0.0.2"), S("127.0.0.2")),
      G("FindSCUPort", L(104)),
      P("FindSCUPort", L(findPort), L(findPort)),
      G("FindSCUCallingAETitle", S("KORVASAET")),
      P("FindSCUCallingAETitle", S("FINDCALLING"), S("FINDCALLING")),
      G("FindSCUCalledAETitle", S("KORVASAET")),
      P("FindSCUCalledAETitle", S("FINDCALLED"), S("FINDCALLED")),
      G("FindSCUTimeout", L(0)),
      P("FindSCUTimeout", L(1000), L(0)),
      G("FindSCUDIMSETimeout", L(0)),
      P("FindSCUDIMSETimeout", L(7), L(7)),
      G("FindSCUPDUSize", L(16384)),
      P("FindSCUPDUSize", L(4096), L(4096)),
      G("MoveSCUReceiveDir", S("")),
      P("MoveSCUReceiveDir", S(receiveDir.c_str()), S(receiveDir.c_str())),
      G("MoveSCULastReceiveFile", S("")),
      Record("CurrentPatientList"),
      Record("CurrentPatientSeriesList"),
      Record("CurrentPatientImageList"),
      G("PatientListItemCount", L(0)),
      G("PatientSeriesListItemCount", L(0)),
      G("PatientImageListItemCount", L(0)),
      G("PatientListItemPos", L(0)),
      P("PatientListItemPos", L(5), L(0)),  // lowered to the count, 0
      G("PatientSeriesListItemPos", L(0)),
      P("PatientSeriesListItemPos", L(0), L(1)),  // raised to 1
      G("PatientImageListItemPos", L(0)),
      P("PatientImageListItemPos", L(-7), L(1)),
      G("StoreSCPTransferSyntaxes", L(3)),
      P("StoreSCPTransferSyntaxes", L(9), L(0)),
      G("StoreSCUTransferSyntaxes", L(3)),
      P("StoreSCUTransferSyntaxes", L(5), L(5)),
      M("StartStoreSCP", {L(echoPort), S("STORESCP"), S(Scratch("no such directory").c_str())}, false, 1),
      M("StopStoreSCP", {}, false),  // this control runs no server
      M("GetPatientList", {S("*"), S(""), S(""), S("")}, false),
      M("GetSeriesList", {S("1.2.3"), S("")}, false),
      M("GetImageList", {S("1.2.3"), S("1.2.3.4"), S("")}, false),
      M("GetSeriesImages", {S("1.2.3"), S("1.2.3.4"), S("")}, false),
      M("GetImage", {S("1.2.3"), S("1.2.3.4"), S("1.2.3.4.5")}, false),
      M("StartEchoSCU", {S("127.0.0.1"), L(echoPort), S("ECHOSCP"), S("ECHOSCU")}, false),
      M("StartStoreSCU", {S(file.c_str()), S("127.0.0.1"), L(echoPort), S("STORESCP"), S("STORESCU")}, false),
      G("MoveSCUACSETimeout", L(30)),
      P("MoveSCUACSETimeout", L(1000), L(30)),
      G("FindSCUACSETimeout", L(30)),
      P("FindSCUACSETimeout", L(10), L(10)),
      G("StoreSCPACSETimeout", L(30)),
      P("StoreSCPACSETimeout", L(999), L(999)),
      G("StoreSCPDIMSETimeout", L(0)),
      P("StoreSCPDIMSETimeout", L(12), L(12)),
      G("StoreSCUACSETimeout", L(30)),
      P("StoreSCUACSETimeout", L(20), L(20)),
      G("StoreSCUDIMSETimeout", L(0)),
      P("StoreSCUDIMSETimeout", L(-5), L(0)),
      G("StoreSCUTimeout", L(0)),
      P("StoreSCUTimeout", L(9), L(9)),
      G("EchoSCUTimeout", L(0)),
      P("EchoSCUTimeout", L(3), L(3)),
      G("EchoSCUPDUSize", L(16384)),
      P("EchoSCUPDUSize", L(65536), L(65536)),
      G("StoreSCUPDUSize", L(16384)),
      P("StoreSCUPDUSize", L(4095), L(16384)),
      G("StoreSCPPDUSize", L(16384)),
      P("StoreSCPPDUSize", L(131072), L(131072)),
      G("CurrentPatientList_Modality", S("")),
      G("CurrentPatientList_PatientName", S("")),
      G("CurrentPatientList_PatientID", S("")),
      G("CurrentPatientList_PatientSex", S("")),
      G("CurrentPatientList_PatientBirthDate", S("")),
      G("CurrentPatientList_Date", S("")),
      G("CurrentPatientList_Time", S("")),
      G("CurrentPatientList_StudyInstanceUID", S("")),
      G("CurrentPatientList_SeriesInstanceUID", S("")),
      G("CurrentPatientSeriesList_SeriesNumber", S("")),
      G("CurrentPatientSeriesList_SeriesDate", S("")),
      G("CurrentPatientSeriesList_SeriesTime", S("")),
      G("CurrentPatientSeriesList_Modality", S("")),
      G("CurrentPatientSeriesList_SeriesDescription", S("")),
      G("CurrentPatientSeriesList_StudyInstanceUID", S("")),
      G("CurrentPatientSeriesList_SeriesInstanceUID", S("")),
      G("CurrentPatientImageList_SeriesNumber", S("")),
      G("CurrentPatientImageList_InstanceNumber", S("")),
      G("CurrentPatientImageList_Modality", S("")),
      G("CurrentPatientImageList_StudyInstanceUID", S("")),
      G("CurrentPatientImageList_SeriesInstanceUID", S("")),
      G("CurrentPatientImageList_SOPInstanceUID", S("")),
      G("OCXLanguage", L(0)),
      P("OCXLanguage", L(1), L(1)),
      G("StoreSCPSaveFileInSubDir", B(false)),
      P("StoreSCPSaveFileInSubDir", B(true), B(true)),
      M("ReInitialize", {}, true),  // TRUE although no server answers its stop
  };

  // Keyed by name and kind, so a property's get and put count separately. The final size check
  // against the table count then requires every table entry to be called exactly once.
  std::set<std::pair<std::string, MemberKind>> called;
  for (const LateCall& c : calls) {
    SCOPED_TRACE(std::string(c.member) + (c.kind == MemberKind::PropPut ? " (put)" : ""));
    const com::MemberInfo* m = nullptr;
    // Linear search with exact-case matching, unlike GetIDsOfNames.
    for (size_t i = 0; i < IQuillonTable.count; ++i)
      if (IQuillonTable.members[i].kind == c.kind && c.member == std::string(IQuillonTable.members[i].name))
        m = &IQuillonTable.members[i];
    ASSERT_NE(m, nullptr) << "no such member";
    EXPECT_TRUE(called.insert({c.member, c.kind}).second) << "called twice";
    // Gets take no arguments, while puts and methods must supply exactly the table's paramCount.
    ASSERT_EQ(c.args.size(), c.kind == MemberKind::PropGet ? 0u : m->paramCount) << "every argument is given";

    boxes.Clear();
    Variant result;
    EXCEPINFO ex{};
    HRESULT hr;
    if (c.kind == MemberKind::PropPut) {
      // Only a put that succeeds is read back; a failed put leaves result empty.
      hr = InvokeRaw(d.get(), m->dispid, DISPATCH_PROPERTYPUT, c.args, nullptr, &ex, nullptr, {DISPID_PROPERTYPUT});
      // What the put stored, as the getter answers it late-bound.
      if (hr == S_OK) result = Get(d.get(), m->dispid);
    } else {
      hr = InvokeRaw(d.get(), m->dispid, c.kind == MemberKind::Method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET, c.args,
                     &result, &ex);
    }
    // Prints the exception code and description so a refused call explains itself.
    EXPECT_EQ(hr, c.hr) << std::hex << "answered " << hr << ", exception code " << ex.scode << ": "
                        << com::BstrUtf8(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    EXPECT_TRUE(SameValue(result, c.want)) << "answered " << Shown(result) << ", documented " << Shown(c.want);
    // On a mismatch, shows the first box's text to identify which message appeared.
    EXPECT_EQ(boxes.Count(), c.boxes) << (boxes.Count() ? boxes.Boxes().front().text : std::string());
  }
  // The table leaves no member out.
  EXPECT_EQ(called.size(), IQuillonTable.count);
}

// A failing vtable call must leave IErrorInfo for its thread; the control offers no type
// information.
TEST_F(Dispatch, AFailedMemberReturnsItsCodeWithErrorInformation) {
  auto q = NewQuillon();
  // Clears the thread's error slot first, so any info found afterwards came from the call below.
  SetErrorInfo(0, nullptr);
  // A null out-pointer is refused with E_POINTER and sets error information.
  EXPECT_EQ(q->get_FindSCUPort(nullptr), E_POINTER);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.out()), S_OK);
  com::Bstr source, description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  EXPECT_EQ(source.utf8(), "Quillonx.Quillon");
  EXPECT_FALSE(description.utf8().empty());
  GUID g;
  info->GetGUID(&g);
  // The error names IID_IQuillon as the interface that raised it.
  EXPECT_EQ(g, IID_IQuillon);
  // Taken once: the thread's slot is empty afterwards.
  EXPECT_EQ(GetErrorInfo(0, info.out()), S_FALSE);

  // 7 is a sentinel that shows GetTypeInfoCount actually wrote its count.
  UINT n = 7;
  EXPECT_EQ(q->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  // Preset to a non-null value so the check below sees GetTypeInfo clear it on failure.
  ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(1);
  // With a count of 0, index 0 is already out of range.
  EXPECT_EQ(q->GetTypeInfo(0, 0, &ti), DISP_E_BADINDEX);
  EXPECT_EQ(ti, nullptr);
}

}  // namespace
