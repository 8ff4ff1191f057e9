// Invented identifying information for the store client: every object sent gets a new SOP
// instance UID and image number, and after the configured counts a new series, study and patient,
// so that one set of test files can be sent again and again as new data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

inline constexpr const char* kInventedStudyUidRoot = "1.2.276.0.7230010.3.1.2";
inline constexpr const char* kInventedSeriesUidRoot = "1.2.276.0.7230010.3.1.3";
inline constexpr const char* kInventedImageUidRoot = "1.2.276.0.7230010.3.1.4";

struct InventionLimits {
  uint32_t imagesPerSeries = 100;   // --invent-series
  uint32_t seriesPerStudy = 50;     // --invent-study
  uint32_t studiesPerPatient = 25;  // --invent-patient
  std::string patientNamePrefix = "DICOM^TEST_PN_";
  std::string patientIDPrefix = "PID_";
  std::string studyIDPrefix = "SID_";
  bool verbose = false;
};

int32_t SecondsSinceEpoch();
std::string DecimalText(int32_t number);
// A new unique identifier under root + "." + number, from the toolkit's generator.
std::string MakeInventedUid(const std::string& root, int32_t number);

// Replaces the value of an existing top-level attribute; reports and returns false when the
// attribute is absent, the value too long for its value representation, or cannot be put.
bool updateStringAttributeValue(DcmItem* dataset, const DcmTagKey& tag, const std::string& value);

// The counters and current identities of one run.
class IdentityInventor {
 public:
  explicit IdentityInventor(InventionLimits limits, std::function<int32_t()> seconds = SecondsSinceEpoch);

  // Gives the dataset the next invented identity and moves the image counter on.
  void Invent(DcmItem* dataset);

  uint32_t patientCounter() const { return patient_; }
  uint32_t studyCounter() const { return study_; }
  uint32_t seriesCounter() const { return series_; }
  uint32_t imageCounter() const { return image_; }

 private:
  std::string SecondsText() const { return DecimalText(seconds_()); }
  void NewSeries();
  void NewStudy();
  void NewPatient();

  InventionLimits limits_;
  std::function<int32_t()> seconds_;
  uint32_t patient_ = 0, study_ = 0, series_ = 0, image_ = 0;
  std::string seriesUid_, seriesNumber_, studyUid_, studyId_, patientId_, patientName_;
};
