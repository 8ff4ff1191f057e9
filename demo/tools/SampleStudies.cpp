/*
 * Describes the demo archive: three patients, each with one study, with one or more series of
 * numbered instances under it, every UID built by appending indices to kRoot so repeated runs
 * produce identical identities. SampleStudies builds this description and touches no files.
 * WriteSampleStudies creates the directory, takes that same description, and writes each instance
 * as a 64 by 64 DICOM file at the path it names. WriteSendFile writes one more object under a
 * separate branch of the root.
 */
#include "demo/tools/SampleStudies.h"

#include <stdexcept>

namespace samples {

namespace {

// Fixed UIDs below one root: the same archive content on every run.
const std::string kRoot = "2.25.198314027563301487265501943862201957";

// One entry becomes one series; images sets how many instances it gets, numbered from 1.
struct SeriesPlan {
  testsupport::SopKind kind;
  const char* modality;
  const char* description;
  int images;
};
struct PatientPlan {
  const char* id;
  const char* name;  // ISO_IR 100 bytes
  const char* sex;
  const char* birth;
  const char* date;
  const char* time;
  const char* description;
  std::vector<SeriesPlan> series;
};

}  // namespace

testsupport::StudySet SampleStudies(const std::string& dir) {
  using testsupport::SopKind;
  // The order here sets each study's index: the second patient's study gets kRoot.2 and accession
  // ACC1002.
  const std::vector<PatientPlan> plan = {
      {"DEMO-0001",
       "DOE^JANE",
       "F",
       "19610203",
       "20240105",
       "101500",
       "Head and neck",
       {{SopKind::CT, "CT", "Axial 5mm", 3}, {SopKind::MR, "MR", "T1 sagittal", 2}}},
      {"DEMO-0002",
       "SMITH^JOHN",
       "M",
       "19800930",
       "20231120",
       "083000",
       "Chest",
       {{SopKind::CT, "CT", "Chest low dose", 2}, {SopKind::SecondaryCapture, "OT", "Report capture", 1}}},
      // "MÜLLER^JÖRG" in Latin-1.
      {"DEMO-0003",
       "M\xDCLLER^J\xD6RG",
       "M",
       "19750412",
       "20240312",
       "141000",
       "Knee",
       {{SopKind::MR, "MR", "PD coronal", 2}}},
  };
  testsupport::StudySet set;
  int studyIndex = 0;
  for (const PatientPlan& pp : plan) {
    ++studyIndex;
    testsupport::StudySet::Patient patient{pp.id, pp.name, pp.sex, pp.birth, {}};
    testsupport::StudySet::Study study;
    study.uid = kRoot + "." + std::to_string(studyIndex);
    study.date = pp.date;
    study.time = pp.time;
    study.description = pp.description;
    study.accession = "ACC" + std::to_string(1000 + studyIndex);
    int seriesIndex = 0;
    for (const SeriesPlan& sp : pp.series) {
      ++seriesIndex;
      testsupport::StudySet::Series series;
      // For DEMO-0001's second series (MR, 2 images) the series UID is kRoot.1.2, and its second
      // image gets instance UID kRoot.1.2.2, file dir/DEMO-0001_2_2.dcm and instance number 2.
      series.uid = study.uid + "." + std::to_string(seriesIndex);
      series.modality = sp.modality;
      series.description = sp.description;
      series.number = seriesIndex;
      for (int i = 1; i <= sp.images; ++i) {
        series.instances.push_back(
            {dir + "/" + patient.id + "_" + std::to_string(seriesIndex) + "_" + std::to_string(i) + ".dcm",
             series.uid + "." + std::to_string(i), testsupport::SopClassUid(sp.kind), i});
      }
      // push_back copies the filled series, so every instance must be added before this line.
      study.series.push_back(series);
    }
    // Each patient ends up with exactly one study.
    patient.studies.push_back(study);
    set.patients.push_back(patient);
  }
  return set;
}

testsupport::StudySet WriteSampleStudies(const std::string& dir) {
  // A directory that cannot be made throws before any file is written.
  if (!testsupport::MakeDirs(dir)) throw std::runtime_error("cannot create " + dir);
  const testsupport::StudySet set = SampleStudies(dir);
  for (const auto& patient : set.patients) {
    for (const auto& study : patient.studies) {
      for (const auto& series : study.series) {
        // The SOP kind comes back from the modality text: "CT" and "MR" map to their kinds, and
        // anything else, such as "OT", becomes SecondaryCapture.
        for (const auto& instance : series.instances) {
          // SpecificCharacterSet ISO_IR 100
          testsupport::TestObject spec =
              testsupport::InstanceObject(patient, study, series, instance,
                                          series.modality == "CT"   ? testsupport::SopKind::CT
                                          : series.modality == "MR" ? testsupport::SopKind::MR
                                                                    : testsupport::SopKind::SecondaryCapture);
          // Set after InstanceObject, so this size applies whatever that call filled in.
          spec.rows = spec.columns = 64;
          std::string error;
          // The first failed write throws, and files already written stay on disk.
          if (!testsupport::WriteDicom(spec, instance.file, &error)) throw std::runtime_error(error);
        }
      }
    }
  }
  return set;
}

bool WriteSendFile(const std::string& path, std::string* error) {
  testsupport::TestObject spec;
  spec.patientName = kSendPatientName;
  spec.patientId = kSendPatientId;
  // Branch 99 sits apart from the study indices 1 to 3, so this object shares no UID with the
  // archive.
  spec.studyUid = kRoot + ".99";
  spec.seriesUid = spec.studyUid + ".1";
  spec.instanceUid = spec.seriesUid + ".1";
  spec.studyDescription = "Sent from the demo";
  spec.rows = spec.columns = 64;
  return testsupport::WriteDicom(spec, path, error);
}

}  // namespace samples
