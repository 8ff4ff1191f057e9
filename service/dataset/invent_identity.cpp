/*
 * Writes an invented patient, study, series and instance identity into each dataset it is given,
 * so the same files can be sent again as new data. IdentityInventor keeps four counters and the
 * current identity strings. Invent fills in any identity not yet made and rolls each counter over
 * at its limit, carrying into the next level up. It then regenerates the identities that changed
 * and writes all eight attributes through updateStringAttributeValue. UIDs come from the toolkit
 * generator under fixed roots; IDs and names join a prefix, the seconds source and a counter.
 */
#include "invent_identity.h"

#include <ctime>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcvr.h"

#include "output.h"

int32_t SecondsSinceEpoch() { return static_cast<int32_t>(time(nullptr)); }

std::string DecimalText(int32_t number) { return std::to_string(number); }

std::string MakeInventedUid(const std::string& root, int32_t number) {
  char uid[100];
  const std::string prefix = root + "." + DecimalText(number);
  // The generator fills uid and returns it, and the std::string copy is made before the local
  // buffer goes out of scope.
  return dcmGenerateUniqueIdentifier(uid, prefix.c_str());
}

bool updateStringAttributeValue(DcmItem* dataset, const DcmTagKey& tag, const std::string& value) {
  DcmTag dictTag(tag);
  char tagText[16];
  // Formats the tag for messages, e.g. group 0x0010, element 0x0020 gives "(0010,0020)": 11
  // characters plus the terminator fit in 16.
  snprintf(tagText, sizeof tagText, "(%04x,%04x)", tag.getGroup(), tag.getElement());
  const std::string name = std::string(dictTag.getTagName()) + " " + tagText;

  DcmElement* element = nullptr;
  // Only the top level is searched, so an attribute of the same tag inside a sequence is never
  // changed.
  OFCondition cond = dataset->findAndGetElement(tag, element, OFFalse /* top level only */);
  if (cond.bad() || element == nullptr) {
    PrintErr("error: updateStringAttributeValue: cannot find: %s: %s\n", name.c_str(), cond.text());
    return false;
  }
  DcmVR vr(element->ident());
  if (value.size() > vr.getMaxValueLength()) {
    PrintErr("error: updateStringAttributeValue: INTERNAL ERROR: %s: value too large (max %lu) for %s value: %s\n",
             name.c_str(), static_cast<unsigned long>(vr.getMaxValueLength()), vr.getVRName(), value.c_str());
    return false;
  }
  cond = element->putString(value.c_str());
  if (cond.bad()) {
    PrintErr("error: updateStringAttributeValue: cannot put string in attribute: %s: %s\n", name.c_str(), cond.text());
    return false;
  }
  return true;
}

IdentityInventor::IdentityInventor(InventionLimits limits, std::function<int32_t()> seconds)
    : limits_(std::move(limits)), seconds_(std::move(seconds)) {}

void IdentityInventor::NewSeries() {
  seriesUid_ = MakeInventedUid(kInventedSeriesUidRoot, static_cast<int32_t>(series_));
  seriesNumber_ = DecimalText(static_cast<int32_t>(series_));
}

void IdentityInventor::NewStudy() {
  studyUid_ = MakeInventedUid(kInventedStudyUidRoot, static_cast<int32_t>(study_));
  // With prefix "SID_", seconds 42 and study 3, the ID is "SID_423". The seconds are read again
  // for every new study.
  studyId_ = limits_.studyIDPrefix + SecondsText() + DecimalText(static_cast<int32_t>(study_));
}

void IdentityInventor::NewPatient() {
  patientId_ = limits_.patientIDPrefix + SecondsText() + DecimalText(static_cast<int32_t>(patient_));
  patientName_ = limits_.patientNamePrefix + SecondsText() + DecimalText(static_cast<int32_t>(patient_));
}

void IdentityInventor::Invent(DcmItem* dataset) {
  // The first call of a run makes every identity; later calls only what a counter moves on.
  if (seriesUid_.empty()) NewSeries();
  if (studyUid_.empty()) NewStudy();
  if (patientId_.empty()) NewPatient();

  // With imagesPerSeries 100, the call after image 99 finds image_ at 100, so it resets image_ to
  // 0 and starts series 1.
  if (image_ >= limits_.imagesPerSeries) {
    image_ = 0;
    ++series_;
    NewSeries();
  }
  // A study change keeps the series values made just before it, so the first series of a new
  // study carries the series number at which the old study was full; likewise for patients.
  if (series_ >= limits_.seriesPerStudy) {
    // Series rolls over before study, and study before patient, so one call can carry through all
    // three levels.
    series_ = 0;
    ++study_;
    NewStudy();
  }
  if (study_ >= limits_.studiesPerPatient) {
    study_ = 0;
    ++patient_;
    NewPatient();
  }
  const std::string imageNumber = DecimalText(static_cast<int32_t>(image_));
  // image_ restarts at 0 in every series, so uniqueness rests on the generator, not on the number.
  const std::string sopInstanceUid = MakeInventedUid(kInventedImageUidRoot, static_cast<int32_t>(image_));

  if (limits_.verbose) {
    PrintOut("Inventing Identifying Information (pa%u, st%u, se%u, im%u): \n", patient_, study_, series_, image_);
    PrintOut("  PatientName=%s\n", patientName_.c_str());
    PrintOut("  PatientID=%s\n", patientId_.c_str());
    PrintOut("  StudyInstanceUID=%s\n", studyUid_.c_str());
    PrintOut("  StudyID=%s\n", studyId_.c_str());
    PrintOut("  SeriesInstanceUID=%s\n", seriesUid_.c_str());
    PrintOut("  SeriesNumber=%s\n", seriesNumber_.c_str());
    PrintOut("  SOPInstanceUID=%s\n", sopInstanceUid.c_str());
    PrintOut("  ImageNumber=%s\n", imageNumber.c_str());
  }

  // Results are not checked: a missing attribute is reported, and the remaining ones are still
  // written.
  updateStringAttributeValue(dataset, DCM_PatientName, patientName_);
  updateStringAttributeValue(dataset, DCM_PatientID, patientId_);
  updateStringAttributeValue(dataset, DCM_StudyInstanceUID, studyUid_);
  updateStringAttributeValue(dataset, DCM_StudyID, studyId_);
  updateStringAttributeValue(dataset, DCM_SeriesInstanceUID, seriesUid_);
  updateStringAttributeValue(dataset, DCM_SeriesNumber, seriesNumber_);
  updateStringAttributeValue(dataset, DCM_SOPInstanceUID, sopInstanceUid);
  updateStringAttributeValue(dataset, DCM_InstanceNumber, imageNumber);
  // The counter moves on only after writing, so the first dataset of a series gets instance number
  // 0.
  ++image_;
}
