/*
 * Equality of the three result item types, field by field, and the emptying of a control's result
 * lists by the kind the host names.
 */
#include "control/ResultLists.h"

#include <tuple>

namespace quillon {

bool PatientItem::operator==(const PatientItem& o) const {
  // std::tie builds tuples of references, so two items are equal only when every one of the nine
  // texts is equal; no field is skipped.
  return std::tie(Modality, PatientName, PatientID, PatientSex, PatientBirthDate, Date, Time, StudyInstanceUID,
                  SeriesInstanceUID) == std::tie(o.Modality, o.PatientName, o.PatientID, o.PatientSex,
                                                 o.PatientBirthDate, o.Date, o.Time, o.StudyInstanceUID,
                                                 o.SeriesInstanceUID);
}

bool SeriesItem::operator==(const SeriesItem& o) const {
  return std::tie(SeriesNumber, SeriesDate, SeriesTime, Modality, SeriesDescription, StudyInstanceUID,
                  SeriesInstanceUID) == std::tie(o.SeriesNumber, o.SeriesDate, o.SeriesTime, o.Modality,
                                                 o.SeriesDescription, o.StudyInstanceUID, o.SeriesInstanceUID);
}

bool ImageItem::operator==(const ImageItem& o) const {
  return std::tie(SeriesNumber, InstanceNumber, Modality, StudyInstanceUID, SeriesInstanceUID, SOPInstanceUID) ==
         std::tie(o.SeriesNumber, o.InstanceNumber, o.Modality, o.StudyInstanceUID, o.SeriesInstanceUID,
                  o.SOPInstanceUID);
}

// Each list is tested on its own: kind 0 passes all three tests, 2 passes only the series test,
// and 4 or -1 pass none.
void ResultLists::ClearResultLists(int32_t kind) {
  if (kind == AllResultLists || kind == PatientResultList) patients.Clear();
  if (kind == AllResultLists || kind == SeriesResultList) series.Clear();
  if (kind == AllResultLists || kind == ImageResultList) images.Clear();
}

}  // namespace quillon
