// A container for the query tests: a private registry file and temporary folder per test, the library
// registered into it with regsvr, the control created by ProgID through the registry and dlopen and
// used through IQuillon (and IDispatch where the test says so).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <unistd.h>
#include <string>
#include <vector>

#include "control/Quillonx_TLB.h"
#include "control/tests/host.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "tests/support/testsupport.h"

namespace qquery {

using com::Bstr;
using com::ComPtr;

class QueryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = dir_.File("tmp dir");  // a blank in the temporary folder's path changes nothing
    ASSERT_TRUE(testsupport::MakeDirs(tmp_));
    setenv("QUILLON_REGISTRY", dir_.File("registry").c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    // The private folder goes under the user's runtime folder where one is set: each test keeps its own.
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    auto r = testsupport::RunProcess({REGSVR_TOOL, "-s", QUILLONX_LIBRARY});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  void TearDown() override { CoUninitialize(); }

  ComPtr<IQuillon> NewQuillon() {
    ComPtr<IQuillon> q;
    qtest::CreateControl(IID_IQuillon, q.outVoid());
    return q;
  }

  // The user's private folder and the program in it, as the control names them.
  std::string PrivateFolder() const { return tmp_ + "/quillon-" + std::to_string(::geteuid()); }
  std::string ProgramPath() const { return PrivateFolder() + "/QOLBENIX"; }
  std::string Scratch(const std::string& name) const { return dir_.File(name); }

 private:
  testsupport::TempDir dir_{"quillon-query"};
  std::string tmp_;
};

inline Bstr B(const std::string& s) { return Bstr::FromUtf8(s); }

inline std::string GetText(IQuillon* q, HRESULT (STDMETHODCALLTYPE IQuillon::*getter)(BSTR*)) {
  Bstr b;
  EXPECT_EQ((q->*getter)(b.out()), S_OK);
  return b.utf8();
}

inline int32_t GetLong(IQuillon* q, HRESULT (STDMETHODCALLTYPE IQuillon::*getter)(int32_t*)) {
  int32_t v = INT32_MIN;
  EXPECT_EQ((q->*getter)(&v), S_OK);
  return v;
}

// The fields of the current patient-list record, freed again.
struct PatientRecord {
  std::string Modality, PatientName, PatientID, PatientSex, PatientBirthDate, Date, Time, StudyInstanceUID,
      SeriesInstanceUID;
  bool operator==(const PatientRecord& o) const {
    return std::tie(Modality, PatientName, PatientID, PatientSex, PatientBirthDate, Date, Time, StudyInstanceUID,
                    SeriesInstanceUID) == std::tie(o.Modality, o.PatientName, o.PatientID, o.PatientSex,
                                                   o.PatientBirthDate, o.Date, o.Time, o.StudyInstanceUID,
                                                   o.SeriesInstanceUID);
  }
};

inline PatientRecord CurrentPatient(IQuillon* q) {
  TPatientList r{};
  EXPECT_EQ(q->get_CurrentPatientList(&r), S_OK);
  auto take = [](BSTR b) {
    Bstr owner = Bstr::Attach(b);
    return owner.utf8();
  };
  return {take(r.Modality),   take(r.PatientName),      take(r.PatientID),
          take(r.PatientSex), take(r.PatientBirthDate), take(r.Date),
          take(r.Time),       take(r.StudyInstanceUID), take(r.SeriesInstanceUID)};
}

// The same fields read one by one through the per-field properties.
inline PatientRecord CurrentPatientByField(IQuillon* q) {
  return {GetText(q, &IQuillon::get_CurrentPatientList_Modality),
          GetText(q, &IQuillon::get_CurrentPatientList_PatientName),
          GetText(q, &IQuillon::get_CurrentPatientList_PatientID),
          GetText(q, &IQuillon::get_CurrentPatientList_PatientSex),
          GetText(q, &IQuillon::get_CurrentPatientList_PatientBirthDate),
          GetText(q, &IQuillon::get_CurrentPatientList_Date),
          GetText(q, &IQuillon::get_CurrentPatientList_Time),
          GetText(q, &IQuillon::get_CurrentPatientList_StudyInstanceUID),
          GetText(q, &IQuillon::get_CurrentPatientList_SeriesInstanceUID)};
}

inline VARIANT_BOOL PatientQuery(IQuillon* q, const std::string& id, const std::string& name, const std::string& date,
                                 const std::string& modality, HRESULT* hr = nullptr) {
  VARIANT_BOOL ok = 42;
  HRESULT h = q->GetPatientList(B(id).get(), B(name).get(), B(date).get(), B(modality).get(), &ok);
  if (hr)
    *hr = h;
  else
    EXPECT_EQ(h, S_OK);
  return ok;
}

inline VARIANT_BOOL SeriesQuery(IQuillon* q, const std::string& study, const std::string& modality) {
  VARIANT_BOOL ok = 42;
  EXPECT_EQ(q->GetSeriesList(B(study).get(), B(modality).get(), &ok), S_OK);
  return ok;
}

inline VARIANT_BOOL ImageQuery(IQuillon* q, const std::string& study, const std::string& series,
                               const std::string& modality) {
  VARIANT_BOOL ok = 42;
  EXPECT_EQ(q->GetImageList(B(study).get(), B(series).get(), B(modality).get(), &ok), S_OK);
  return ok;
}

}  // namespace qquery
