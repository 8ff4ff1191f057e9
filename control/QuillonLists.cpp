// Result lists: counts, positions and the current items.
#include "control/QuillonImpl1.h"

#include "platform/com/bstr.h"

namespace {

// A new copy of one field for the caller, who owns it.
void CopyOut(const std::u16string& field, BSTR* out) {
  // The pointer is checked before anything is allocated, so a failed check leaves no copy behind.
  RequireOut(out);
  *out = com::AllocBstr(field);
}

}  // namespace

// The kind is one of the flags the queries pass: AllResultLists after a study query, or
// SeriesResultList and then ImageResultList after a series query.
void TQuillon::ClearResultLists(int32_t kind) { Lists.ClearResultLists(kind); }
// These three internal setters call SetPosition directly, outside the Guarded wrapper that the COM
// put_ members return their HRESULT through.
void TQuillon::SetPatientListPos(int32_t v) { Lists.patients.SetPosition(v); }
void TQuillon::SetSeriesListPos(int32_t v) { Lists.series.SetPosition(v); }
void TQuillon::SetImageListPos(int32_t v) { Lists.images.SetPosition(v); }

// The record getters first set the caller's record to all-empty fields (whatever it held is not
// released: it is the caller's), then give it new copies of item 0.
HRESULT TQuillon::get_CurrentPatientList(TPatientList* Value) {
  // Guarded runs the body and gives the member its HRESULT; a check or copy that fails inside it
  // ends the body there.
  return Guarded([&] {
    RequireOut(Value);
    *Value = TPatientList{};
    // Fields are set one at a time, so if an allocation fails part-way, the fields set before it
    // stay in the caller's record.
    const TPatientItem& c = Lists.patients.Current();
    // Each field is its own BSTR, which the caller frees.
    Value->Modality = com::AllocBstr(c.Modality);
    Value->PatientName = com::AllocBstr(c.PatientName);
    Value->PatientID = com::AllocBstr(c.PatientID);
    Value->PatientSex = com::AllocBstr(c.PatientSex);
    // The record copies the item's PatientBirthDate, while the per-field getter for the same field
    // answers empty text.
    Value->PatientBirthDate = com::AllocBstr(c.PatientBirthDate);
    Value->Date = com::AllocBstr(c.Date);
    Value->Time = com::AllocBstr(c.Time);
    Value->StudyInstanceUID = com::AllocBstr(c.StudyInstanceUID);
    // As with the birth date, the record copies SeriesInstanceUID from the item, while its
    // per-field getter answers empty text.
    Value->SeriesInstanceUID = com::AllocBstr(c.SeriesInstanceUID);
  });
}

HRESULT TQuillon::get_CurrentPatientSeriesList(TPatientSeriesList* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = TPatientSeriesList{};
    // The series record takes the current item of the series list, which a study query empties and
    // a series query refills.
    const TSeriesItem& c = Lists.series.Current();
    Value->SeriesNumber = com::AllocBstr(c.SeriesNumber);
    Value->SeriesDate = com::AllocBstr(c.SeriesDate);
    Value->SeriesTime = com::AllocBstr(c.SeriesTime);
    Value->Modality = com::AllocBstr(c.Modality);
    Value->SeriesDescription = com::AllocBstr(c.SeriesDescription);
    Value->StudyInstanceUID = com::AllocBstr(c.StudyInstanceUID);
    Value->SeriesInstanceUID = com::AllocBstr(c.SeriesInstanceUID);
  });
}

HRESULT TQuillon::get_CurrentPatientImageList(TPatientImageList* Value) {
  return Guarded([&] {
    RequireOut(Value);
    *Value = TPatientImageList{};
    // The image list is emptied by every query level, so this record reads whatever the last image
    // query left there.
    const TImageItem& c = Lists.images.Current();
    Value->SeriesNumber = com::AllocBstr(c.SeriesNumber);
    Value->InstanceNumber = com::AllocBstr(c.InstanceNumber);
    Value->Modality = com::AllocBstr(c.Modality);
    Value->StudyInstanceUID = com::AllocBstr(c.StudyInstanceUID);
    Value->SeriesInstanceUID = com::AllocBstr(c.SeriesInstanceUID);
    Value->SOPInstanceUID = com::AllocBstr(c.SOPInstanceUID);
  });
}

// Name is pasted after get_ to form the member, and list picks the member of Lists. For example,
// Q_LIST_COUNT(PatientListItemCount, patients) defines get_PatientListItemCount, which writes
// Lists.patients.Count().
#define Q_LIST_COUNT(Name, list)                 \
  HRESULT TQuillon::get_##Name(int32_t* Value) { \
    return Guarded([&] {                         \
      RequireOut(Value);                         \
      *Value = Lists.list.Count();               \
    });                                          \
  }
// There is one count member for each of the three lists, and they share one body through the
// macro.
Q_LIST_COUNT(PatientListItemCount, patients)
Q_LIST_COUNT(PatientSeriesListItemCount, series)
Q_LIST_COUNT(PatientImageListItemCount, images)

#define Q_LIST_POS(Name, list)                              \
  HRESULT TQuillon::get_##Name(int32_t* Value) {            \
    return Guarded([&] {                                    \
      RequireOut(Value);                                    \
      *Value = Lists.list.Position();                       \
    });                                                     \
  }                                                         \
  HRESULT TQuillon::put_##Name(int32_t Value) {             \
    return Guarded([&] { Lists.list.SetPosition(Value); }); \
  }
Q_LIST_POS(PatientListItemPos, patients)
Q_LIST_POS(PatientSeriesListItemPos, series)
Q_LIST_POS(PatientImageListItemPos, images)

// Per-field getters: a copy of the field of the item at the position (item 0 when it is 0).
#define Q_LIST_FIELD(Prefix, list, Field)                                   \
  HRESULT TQuillon::get_##Prefix##_##Field(BSTR* Value) {                   \
    return Guarded([&] { CopyOut(Lists.list.AtPosition().Field, Value); }); \
  }
Q_LIST_FIELD(CurrentPatientList, patients, Modality)
Q_LIST_FIELD(CurrentPatientList, patients, PatientName)
Q_LIST_FIELD(CurrentPatientList, patients, PatientID)
Q_LIST_FIELD(CurrentPatientList, patients, PatientSex)
Q_LIST_FIELD(CurrentPatientList, patients, Date)
Q_LIST_FIELD(CurrentPatientList, patients, Time)
Q_LIST_FIELD(CurrentPatientList, patients, StudyInstanceUID)
Q_LIST_FIELD(CurrentPatientSeriesList, series, SeriesNumber)
Q_LIST_FIELD(CurrentPatientSeriesList, series, SeriesDate)
Q_LIST_FIELD(CurrentPatientSeriesList, series, SeriesTime)
Q_LIST_FIELD(CurrentPatientSeriesList, series, Modality)
Q_LIST_FIELD(CurrentPatientSeriesList, series, SeriesDescription)
Q_LIST_FIELD(CurrentPatientSeriesList, series, StudyInstanceUID)
Q_LIST_FIELD(CurrentPatientSeriesList, series, SeriesInstanceUID)
Q_LIST_FIELD(CurrentPatientImageList, images, SeriesNumber)
Q_LIST_FIELD(CurrentPatientImageList, images, InstanceNumber)
Q_LIST_FIELD(CurrentPatientImageList, images, Modality)
Q_LIST_FIELD(CurrentPatientImageList, images, StudyInstanceUID)
Q_LIST_FIELD(CurrentPatientImageList, images, SeriesInstanceUID)
Q_LIST_FIELD(CurrentPatientImageList, images, SOPInstanceUID)

// These two fields are never filled: they answer an empty text without reading any item.
HRESULT TQuillon::get_CurrentPatientList_PatientBirthDate(BSTR* Value) {
  // The empty text still goes through CopyOut, so the out pointer is checked and a new string is
  // allocated just as for the filled fields.
  return Guarded([&] { CopyOut(std::u16string(), Value); });
}
// Like the birth date above, this getter never reads the list, even though the record getter
// copies this field from the current item.
HRESULT TQuillon::get_CurrentPatientList_SeriesInstanceUID(BSTR* Value) {
  return Guarded([&] { CopyOut(std::u16string(), Value); });
}
