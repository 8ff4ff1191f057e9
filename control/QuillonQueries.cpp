// Queries: GetPatientList, GetSeriesList, GetImageList.
#include "control/QuillonImpl1.h"

#include "control/FindOutput.h"
#include "control/QueryCommands.h"
#include "control/QuillonMessages.h"

namespace {

// One query: ensure the program, run it in the temporary folder, empty the lists the level names and
// fill its own from the printed responses. TRUE exactly when the run ended with exit code 0.
bool RunQuery(TQuillon& q, quillon::QueryLevel level, const std::vector<std::string>& values) {
  const std::vector<std::string> args = quillon::BuildFindArguments(level, values, q.Find);
  // A key, peer or title that the system would cut at a NUL would ask another question, or another
  // archive: nothing is run and no list changes. The queries have no message of their own for a value
  // they cannot use (as for a port the program refuses): FALSE says it.
  if (quillon::AnyHoldsNul(args)) return false;
  if (!q.EnsureServiceProgram()) {
    q.ShowTableMessage(TMessageRow::FindSCULoadFailed);
    return false;
  }
  std::string output;
  const bool ok = q.RunClient(args, q.TempFolder, output);

  switch (level) {
    case quillon::QueryLevel::Study:
      q.ClearResultLists(AllResultLists);
      q.Lists.patients.Fill(quillon::ParsePatientList(output));
      break;
    case quillon::QueryLevel::Series:
      q.ClearResultLists(SeriesResultList);
      q.ClearResultLists(ImageResultList);
      q.Lists.series.Fill(quillon::ParseSeriesList(output));
      break;
    case quillon::QueryLevel::Image:
      q.ClearResultLists(ImageResultList);
      q.Lists.images.Fill(quillon::ParseImageList(output));
      break;
  }
  return ok;
}

}  // namespace

HRESULT TQuillon::GetPatientList(BSTR PatientID, BSTR PatientName, BSTR Date, BSTR Modality, VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const bool ok = RunQuery(*this, quillon::QueryLevel::Study,
                             {FromWide(PatientID), FromWide(PatientName), FromWide(Date), FromWide(Modality)});
    *Value = ok ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TQuillon::GetSeriesList(BSTR StudyInstanceUID, BSTR Modality, VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const bool ok = RunQuery(*this, quillon::QueryLevel::Series, {FromWide(StudyInstanceUID), FromWide(Modality)});
    *Value = ok ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TQuillon::GetImageList(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR Modality, VARIANT_BOOL* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = VARIANT_FALSE;
    const bool ok = RunQuery(*this, quillon::QueryLevel::Image,
                             {FromWide(StudyInstanceUID), FromWide(SeriesInstanceUID), FromWide(Modality)});
    *Value = ok ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
