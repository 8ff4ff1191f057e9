// A test container: a private registry file and temporary folder per test, the library registered
// into it with regsvr, and the control created as any container creates it (ProgID or class id ->
// registry -> dlopen -> class factory). Helpers call members by dispatch id through IDispatch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "control/Quillonx_TLB.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "tests/support/testsupport.h"

namespace qtest {

using com::ComPtr;
using com::Variant;

inline testsupport::RunResult Regsvr(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {REGSVR_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv);
}

// The control as a container makes it: ProgID -> class id (registry) -> dlopen -> class factory; its
// interface `iid` in `out`.
inline void CreateControl(REFIID iid, void** out) {
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Quillonx.Quillon", &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out), S_OK);
}

class ControlHost : public ::testing::Test {
 protected:
  void SetUp() override {
    registryPath_ = dir_.File("registry");
    tmp_ = dir_.File("tmp");
    testsupport::MakeDirs(tmp_);
    if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
    setenv("QUILLON_REGISTRY", registryPath_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    // The private folder goes under the user's runtime folder where one is set: each test keeps its own.
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    if (RegisterOnSetUp()) {
      auto r = Regsvr({"-s", QUILLONX_LIBRARY});
      ASSERT_EQ(r.exitCode, 0) << r.output;
    }
  }
  void TearDown() override {
    CoUninitialize();
    // The next test of this process makes its scratch folder where the run said, not in ours.
    if (savedTmp_)
      setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  virtual bool RegisterOnSetUp() const { return true; }

  // A new control by ProgID, as IDispatch.
  ComPtr<IDispatch> NewControl() {
    ComPtr<IDispatch> d;
    CreateControl(IID_IDispatch, d.outVoid());
    return d;
  }
  ComPtr<IQuillon> NewQuillon() { return NewControl().As<IQuillon>(); }

  const std::string& RegistryPath() const { return registryPath_; }
  const std::string& Tmp() const { return tmp_; }
  std::string Scratch(const std::string& name) const { return dir_.File(name); }

 private:
  testsupport::TempDir dir_{"quillon-control"};
  std::string registryPath_, tmp_;
  std::optional<std::string> savedTmp_;
};

// IDispatch::Invoke with the arguments given first to last (reversed here as the call wants them).
inline HRESULT InvokeRaw(IDispatch* d, DISPID id, WORD flags, std::vector<Variant> args, VARIANT* result,
                         EXCEPINFO* excep = nullptr, UINT* argErr = nullptr, std::vector<DISPID> named = {}) {
  std::vector<VARIANT> rev(args.rbegin(), args.rend());
  DISPPARAMS p = {rev.empty() ? nullptr : rev.data(), named.empty() ? nullptr : named.data(),
                  static_cast<UINT>(rev.size()), static_cast<UINT>(named.size())};
  return d->Invoke(id, IID_NULL, 0, flags, &p, result, excep, argErr);
}

inline Variant Get(IDispatch* d, DISPID id, HRESULT* hr = nullptr) {
  Variant v;
  HRESULT h = InvokeRaw(d, id, DISPATCH_PROPERTYGET, {}, &v);
  if (hr)
    *hr = h;
  else
    EXPECT_EQ(h, S_OK) << "get of dispid " << id;
  return v;
}

inline HRESULT Put(IDispatch* d, DISPID id, const Variant& value) {
  return InvokeRaw(d, id, DISPATCH_PROPERTYPUT, {value}, nullptr, nullptr, nullptr, {DISPID_PROPERTYPUT});
}

inline Variant Call(IDispatch* d, DISPID id, std::vector<Variant> args, HRESULT* hr) {
  Variant v;
  *hr = InvokeRaw(d, id, DISPATCH_METHOD, std::move(args), &v);
  return v;
}

inline std::string Text(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_BSTR);
  return v.vt == VT_BSTR ? com::BstrUtf8(v.bstrVal) : std::string("<not a string>");
}
inline int32_t Long(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_I4);
  return v.vt == VT_I4 ? v.lVal : INT32_MIN;
}
inline VARIANT_BOOL Bool(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_BOOL);
  return v.vt == VT_BOOL ? v.boolVal : 42;
}

// The member of IQuillon's table with this dispatch id and kind.
inline const com::MemberInfo& Member(DISPID id, com::MemberKind kind) {
  const com::MemberInfo* m = IQuillonTable.Find(id, kind);
  if (!m) ADD_FAILURE() << "no member " << id;
  static com::MemberInfo none{};
  return m ? *m : none;
}

}  // namespace qtest
