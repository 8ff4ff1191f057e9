// Generated DICOM test data (built with DCMTK's data API; nothing is downloaded) and the per-test
// identities that keep tests apart in the shared archives.
#include "tests/support/testsupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <unistd.h>

namespace testsupport {

namespace {

// Seeded once, on first use, from the random device mixed with the process id (shifted into the
// high half) and the clock. This way processes started together still draw different sequences.
std::mt19937_64& Rng() {
  static std::mt19937_64 rng(std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32) ^
                             static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  return rng;
}

uint64_t Random64() {
  // The engine is shared and its state changes on each draw, so the mutex serialises draws from
  // test threads that run at the same time.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  return Rng()();
}

// Folds each byte of s into h by XOR and then multiplication, wrapping modulo 2^64. TestIds uses
// it to turn its mixed inputs into one 64-bit value.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// An empty spec modality falls back to this value. The return after the switch covers a kind
// outside the enumerators.
const char* DefaultModality(SopKind kind) {
  switch (kind) {
    case SopKind::CT:
      return "CT";
    case SopKind::MR:
      return "MR";
    case SopKind::SecondaryCapture:
      return "OT";
  }
  return "OT";
}

// Maps the test's transfer syntax enum to the toolkit's own. A value outside the enumerators falls
// back to explicit little endian.
E_TransferSyntax ToDcmtk(Xfer x) {
  switch (x) {
    case Xfer::ImplicitLittle:
      return EXS_LittleEndianImplicit;
    case Xfer::ExplicitLittle:
      return EXS_LittleEndianExplicit;
    case Xfer::ExplicitBig:
      return EXS_BigEndianExplicit;
  }
  return EXS_LittleEndianExplicit;
}

// Puts a value; an empty value gives an empty attribute (present, zero length).
OFCondition Put(DcmDataset& ds, const DcmTagKey& tag, const std::string& value) {
  if (value.empty()) return ds.insertEmptyElement(tag, OFTrue);
  return ds.putAndInsertString(tag, value.c_str());
}

}  // namespace

// The first draw is shifted right one bit, giving at most 19 digits. The second is reduced below
// 1000000 and appended unpadded, so the UID has at most 5 + 19 + 6 = 30 characters.
std::string NewUid() {
  // "2.25." followed by a number: the UID form that needs no registered root.
  return "2.25." + std::to_string(Random64() >> 1) + std::to_string(Random64() % 1000000);
}

// The return after the switch gives Secondary Capture for a kind outside the enumerators.
std::string SopClassUid(SopKind kind) {
  switch (kind) {
    case SopKind::CT:
      return UID_CTImageStorage;
    case SopKind::MR:
      return UID_MRImageStorage;
    case SopKind::SecondaryCapture:
      return UID_SecondaryCaptureImageStorage;
  }
  return UID_SecondaryCaptureImageStorage;
}

// Builds one instance from spec and saves it with file meta information. On failure it returns
// false and, when error is given, names the path and the failing step. Empty UIDs in spec get
// fresh ones, and an empty modality gets the kind's default.
bool WriteDicom(const TestObject& spec, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what, const OFCondition& cond) {
    if (error) *error = "cannot write " + path + ": " + what + ": " + cond.text();
    return false;
  };
  // Only positive sizes and 8 or 16 bits allocated are accepted. The pixel loops below divide by
  // columns and size their buffers by rows times columns.
  if (spec.rows <= 0 || spec.columns <= 0 || (spec.bitsAllocated != 8 && spec.bitsAllocated != 16)) {
    if (error) *error = "cannot write " + path + ": bad image size or bits";
    return false;
  }
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  const std::string sopClass = SopClassUid(spec.kind);
  const std::string modality = spec.modality.empty() ? DefaultModality(spec.kind) : spec.modality;
  const std::string instanceUid = spec.instanceUid.empty() ? NewUid() : spec.instanceUid;

  // Each pair goes through Put, so an empty spec field gives an attribute that is present but
  // empty. The first value that cannot be put stops the write, naming its tag.
  const std::pair<DcmTagKey, std::string> strings[] = {
      {DCM_SpecificCharacterSet, "ISO_IR 100"},
      {DCM_ImageType, spec.kind == SopKind::SecondaryCapture ? "DERIVED\\SECONDARY" : "ORIGINAL\\PRIMARY\\AXIAL"},
      {DCM_SOPClassUID, sopClass},
      {DCM_SOPInstanceUID, instanceUid},
      {DCM_StudyDate, spec.studyDate},
      {DCM_SeriesDate, spec.studyDate},
      {DCM_StudyTime, spec.studyTime},
      {DCM_SeriesTime, spec.studyTime},
      {DCM_AccessionNumber, spec.accessionNumber},
      {DCM_Modality, modality},
      {DCM_Manufacturer, "QUILLON TEST DATA"},
      {DCM_ReferringPhysicianName, spec.referringPhysician},
      {DCM_StudyDescription, spec.studyDescription},
      {DCM_SeriesDescription, spec.seriesDescription},
      {DCM_PatientName, spec.patientName},
      {DCM_PatientID, spec.patientId},
      {DCM_PatientBirthDate, spec.birthDate},
      {DCM_PatientSex, spec.patientSex},
      {DCM_StudyInstanceUID, spec.studyUid.empty() ? NewUid() : spec.studyUid},
      {DCM_SeriesInstanceUID, spec.seriesUid.empty() ? NewUid() : spec.seriesUid},
      {DCM_StudyID, spec.studyId},
      {DCM_SeriesNumber, std::to_string(spec.seriesNumber)},
      {DCM_InstanceNumber, std::to_string(spec.instanceNumber)},
      {DCM_PhotometricInterpretation, "MONOCHROME2"},
  };
  // Fixed attributes go first, so the extra attributes below can replace any of them.
  for (const auto& [tag, value] : strings) {
    OFCondition c = Put(ds, tag, value);
    if (c.bad()) return fail(DcmTag(tag).getTagName(), c);
  }
  if (spec.kind == SopKind::CT) {
    ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds.putAndInsertString(DCM_RescaleSlope, "1");
    ds.putAndInsertString(DCM_KVP, "120");
  } else if (spec.kind == SopKind::MR) {
    ds.putAndInsertString(DCM_ScanningSequence, "SE");
    ds.putAndInsertString(DCM_SequenceVariant, "NONE");
    ds.putAndInsertString(DCM_MagneticFieldStrength, "1.5");
  } else {
    ds.putAndInsertString(DCM_ConversionType, "WSD");
  }
  ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(spec.rows));
  ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(spec.columns));
  ds.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(spec.bitsAllocated));
  // 16-bit pixels store 12 bits (high bit 11), which matches the 0x0FFF mask below. 8-bit pixels
  // store all 8.
  ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(spec.bitsAllocated == 16 ? 12 : 8));
  ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(spec.bitsAllocated == 16 ? 11 : 7));
  ds.putAndInsertUint16(DCM_PixelRepresentation, 0);

  // Runs after the fixed attributes. Both putAndInsertString and insertEmptyElement(…, OFTrue)
  // replace an existing element, so a keyword such as SpecificCharacterSet overrides the value put
  // above. An unknown keyword fails the write.
  for (const auto& [keyword, value] : spec.extra) {
    DcmTag tag;
    if (DcmTag::findTagFromName(keyword.c_str(), tag).bad()) {
      if (error) *error = "cannot write " + path + ": unknown attribute " + keyword;
      return false;
    }
    OFCondition c = Put(ds, tag, value);
    if (c.bad()) return fail(keyword, c);
  }

  // A pattern rather than zeros, so a damaged transfer shows in the pixels.
  const size_t count = static_cast<size_t>(spec.rows) * static_cast<size_t>(spec.columns);
  OFCondition c;
  if (spec.bitsAllocated == 16) {
    std::vector<Uint16> pixels(count);
    for (size_t i = 0; i < count; ++i) {
      size_t x = i % spec.columns, y = i / spec.columns;
      // For example, instance 2 at x=1, y=0 gives 7 + 0 + 22 = 29. The mask keeps every value
      // inside the 12 stored bits.
      pixels[i] = static_cast<Uint16>((x * 7 + y * 3 + spec.instanceNumber * 11) & 0x0FFF);
    }
    c = ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(count));
  } else {
    // An odd pixel count gets one zero pad byte so the 8-bit value has even length. For example,
    // 3×3 = 9 pixels gives 10 bytes.
    std::vector<Uint8> pixels(count + (count & 1));
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<Uint8>((i * 5 + spec.instanceNumber) & 0xFF);
    c = ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  }
  if (c.bad()) return fail("PixelData", c);

  // Saved in the spec's transfer syntax with explicit lengths and recalculated group lengths.
  // EWM_fileformat writes the file meta header as well.
  c = file.saveFile(path.c_str(), ToDcmtk(spec.transferSyntax), EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                    EWM_fileformat);
  if (c.bad()) return fail("save", c);
  return true;
}

// ---------------------------------------------------------------------------------------------

TestIds::TestIds()
    : TestIds([] {
        // Outside a running test there is no current test info, so the tag becomes a fixed
        // placeholder.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("no-test");
      }()) {}

// The tag alone would repeat across runs and within one test. The process id, a per-process
// counter and a random draw make each hash differ.
TestIds::TestIds(const std::string& tag) {
  static std::atomic<unsigned> counter{0};
  uint64_t h = Fnv1a(tag + "/" + std::to_string(::getpid()) + "/" + std::to_string(counter++) + "/" +
                     std::to_string(Random64()));
  char buf[32];
  // Only the low 48 bits go into the id, as 12 upper-case hex digits after Q. For example, low
  // bits 0x2A give Q00000000002A.
  std::snprintf(buf, sizeof buf, "Q%012llX", static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  patientId = buf;
  // The UID root comes from a separate draw, independent of the patient id.
  uidRoot = "2.25." + std::to_string(Random64() >> 1);
}

// Walks patients, studies, series and instances in their stored order, so files come out in the
// order they were written.
std::vector<std::string> StudySet::Files() const {
  std::vector<std::string> files;
  for (const Patient& p : patients)
    for (const Study& st : p.studies)
      for (const Series& se : st.series)
        for (const Instance& in : se.instances) files.push_back(in.file);
  return files;
}

// The plan gives two patients, each with one study of two series. That makes 8 instances in all: 3
// + 2 for patient A and 2 + 1 for patient B.
StudySet MakeStudySet(const TestIds& ids, const std::string& dir, int rows, int columns) {
  struct SeriesPlan {
    SopKind kind;
    const char* modality;
    const char* description;
    int images;
  };
  struct PatientPlan {
    const char* suffix;
    const char* nameTail;
    const char* sex;
    const char* birth;
    const char* date;
    const char* time;
    const char* description;
    std::vector<SeriesPlan> series;
  };
  const std::vector<PatientPlan> plan = {
      {"A",
       "ALPHA BETA",
       "F",
       "19610203",
       "20240105",
       "101500",
       "Head and neck",
       {{SopKind::CT, "CT", "Axial 5mm", 3}, {SopKind::MR, "MR", "T1 sagittal", 2}}},
      {"B",
       "GAMMA",
       "M",
       "19800930",
       "20231120",
       "083000",
       "Chest",
       {{SopKind::CT, "CT", "Chest low dose", 2}, {SopKind::SecondaryCapture, "OT", "Report capture", 1}}},
  };
  MakeDirs(dir);
  StudySet set;
  int studyIndex = 0;
  for (const PatientPlan& pp : plan) {
    ++studyIndex;
    StudySet::Patient patient;
    // Each patient id is the TestIds patient id plus A or B, so both patients share this test's
    // prefix.
    patient.id = ids.patientId + pp.suffix;
    patient.name = patient.id + "^" + pp.nameTail;
    patient.sex = pp.sex;
    patient.birthDate = pp.birth;
    StudySet::Study study;
    // Studies are numbered 1 and 2. Series and instance UIDs extend the study UID by their index,
    // so study U gives series U.1 and its second instance U.1.2.
    study.uid = ids.Uid(std::to_string(studyIndex));
    study.date = pp.date;
    study.time = pp.time;
    study.description = pp.description;
    // Takes the 10 characters after the leading Q, then the suffix. For example, id Q0123456789AB
    // with suffix A gives A0123456789A.
    study.accession = "A" + ids.patientId.substr(1, 10) + pp.suffix;
    int seriesIndex = 0;
    for (const SeriesPlan& sp : pp.series) {
      ++seriesIndex;
      StudySet::Series series;
      series.uid = study.uid + "." + std::to_string(seriesIndex);
      series.modality = sp.modality;
      series.description = sp.description;
      series.number = seriesIndex;
      for (int i = 1; i <= sp.images; ++i) {
        StudySet::Instance instance;
        // For example, the third image of the first series of patient <id>A is written to
        // dir/<id>A_1_3.dcm.
        instance.file = dir + "/" + patient.id + "_" + std::to_string(seriesIndex) + "_" + std::to_string(i) + ".dcm";
        instance.sopInstanceUid = series.uid + "." + std::to_string(i);
        instance.sopClassUid = SopClassUid(sp.kind);
        instance.number = i;
        TestObject spec = InstanceObject(patient, study, series, instance, sp.kind);
        spec.rows = rows;
        spec.columns = columns;
        std::string error;
        // A failed write throws, and files written before it stay on disk.
        if (!WriteDicom(spec, instance.file, &error)) throw std::runtime_error(error);
        series.instances.push_back(instance);
      }
      study.series.push_back(series);
    }
    patient.studies.push_back(study);
    set.patients.push_back(patient);
  }
  return set;
}

// Copies the identifying fields of the set's entries into a spec. Rows, columns, bits and transfer
// syntax are not set here, so callers set the ones they need.
TestObject InstanceObject(const StudySet::Patient& patient, const StudySet::Study& study,
                          const StudySet::Series& series, const StudySet::Instance& instance, SopKind kind) {
  TestObject spec;
  spec.kind = kind;
  spec.patientName = patient.name;
  spec.patientId = patient.id;
  spec.patientSex = patient.sex;
  spec.birthDate = patient.birthDate;
  spec.studyUid = study.uid;
  spec.seriesUid = series.uid;
  spec.instanceUid = instance.sopInstanceUid;
  spec.studyDate = study.date;
  spec.studyTime = study.time;
  spec.studyDescription = study.description;
  spec.accessionNumber = study.accession;
  spec.seriesDescription = series.description;
  spec.modality = series.modality;
  spec.seriesNumber = series.number;
  spec.instanceNumber = instance.number;
  return spec;
}

// A function-local static, built once on the first call and shared by every later one.
const std::vector<CharsetPatient>& CharsetPatients() {
  static const std::vector<CharsetPatient> patients = {
      {"ISO_IR 100", "M\xdcLLER^J\xd6RG", "M\xc3\x9cLLER^J\xc3\x96RG"},
      {"ISO_IR 192", "J\xc3\x96RGENSEN^\xc3\x85SA", "J\xc3\x96RGENSEN^\xc3\x85SA"},
      {"ISO 2022 IR 100",
       "S\xd8RENSEN^\xc6"
       "BLE",
       "S\xc3\x98RENSEN^\xc3\x86"
       "BLE"},
  };
  return patients;
}

// at(i) throws for an index past the list. The entry's character set goes in through extra,
// replacing the one WriteDicom puts by default.
bool WriteCharsetPatient(size_t i, const TestIds& ids, const std::string& patientId, const std::string& path,
                         std::string* error) {
  TestObject spec;
  spec.patientId = patientId;
  spec.patientName = CharsetPatients().at(i).storedName;
  spec.extra["SpecificCharacterSet"] = CharsetPatients().at(i).characterSet;
  // The UIDs take the index as their suffix, so each entry's study, series and instance differ
  // under the same ids.
  spec.studyUid = ids.Uid(std::to_string(i));
  spec.seriesUid = ids.Uid(std::to_string(i) + ".1");
  spec.instanceUid = ids.Uid(std::to_string(i) + ".1.1");
  return WriteDicom(spec, path, error);
}

// The vector is built only on the first call. The local strings feed only that first
// initialisation, though they are rebuilt on every call.
const std::vector<CodeExtensionPatient>& CodeExtensionPatients() {
  // Yamada^Tarou=山田^太郎=やまだ^たろう, ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう, Yamada^Tarou=山田^丂郎 (丂 in
  // JIS X 0212), Hong^Gildong=洪^吉洞=홍^길동; descriptions 胸部 (chest), 頭部 (head), 흉부 (chest).
  const std::string yamada =
      "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^\xe3\x81\x9f\xe3\x82\x8d"
      "\xe3\x81\x86";
  const std::string chest = "\xe8\x83\xb8\xe9\x83\xa8";
  static const std::vector<CodeExtensionPatient> patients = {
      {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
       "Yamada^Tarou=" + yamada, "\x1b$B6;It\x1b(B CT", chest + " CT"},
      {"ISO 2022 IR 13\\ISO 2022 IR 87",
       "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J",
       "\xef\xbe\x94\xef\xbe\x8f\xef\xbe\x80\xef\xbe\x9e^\xef\xbe\x80\xef\xbe\x9b\xef\xbd\xb3=" + yamada,
       "\x1b$BF,It\x1b(J", "\xe9\xa0\xad\xe9\x83\xa8"},
      {"\\ISO 2022 IR 87\\ISO 2022 IR 159", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$(D0!\x1b$BO:\x1b(B",
       "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe4\xb8\x82\xe9\x83\x8e", "\x1b$B6;It\x1b(B", chest},
      {"\\ISO 2022 IR 149",
       "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf",
       "Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99",
       "\x1b$)C\xc8\xe4\xba\xce", "\xed\x9d\x89\xeb\xb6\x80"},
      {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1b$B;3E", "Yamada^Tarou=\\033$B;3E", "\x1b$B6;It\x1b(B", chest},
  };
  return patients;
}

bool WriteCodeExtensionPatient(size_t i, const TestIds& ids, const std::string& patientId, const std::string& path,
                               std::string* error) {
  const CodeExtensionPatient& patient = CodeExtensionPatients().at(i);
  TestObject spec;
  spec.patientId = patientId;
  spec.patientName = patient.storedName;
  spec.seriesDescription = patient.storedDescription;
  spec.extra["SpecificCharacterSet"] = patient.characterSet;
  // The "7." prefix keeps these suffixes apart from the bare-index ones used by
  // WriteCharsetPatient under the same ids.
  spec.studyUid = ids.Uid("7." + std::to_string(i));
  spec.seriesUid = ids.Uid("7." + std::to_string(i) + ".1");
  spec.instanceUid = ids.Uid("7." + std::to_string(i) + ".1.1");
  return WriteDicom(spec, path, error);
}

// Sends every file in one storescu run over loopback, with TCP_NODELAY=1 in its environment. An
// empty list succeeds without starting the program.
bool StoreFiles(const std::vector<std::string>& files, int port, const std::string& calledAe,
                const std::string& callingAe, std::string* log) {
  if (files.empty()) return true;
  std::vector<std::string> argv = {"storescu", "-v",     "-aet",    callingAe,
                                   "-aec",     calledAe, kLoopback, std::to_string(port)};
  argv.insert(argv.end(), files.begin(), files.end());
  RunOptions options;
  options.env = {"TCP_NODELAY=1"};
  options.timeout = Seconds(120);
  RunResult r = RunProcess(argv, options);
  if (log) *log = Describe(argv) + "\n" + r.output;
  // storescu ends with 0 even when a peer refused single objects: count the successes.
  size_t successes = 0;
  // Counts each occurrence of the success line. pos moves one past each match so that the next
  // search starts after it.
  for (size_t pos = 0; (pos = r.output.find("Received Store Response (Success)", pos)) != std::string::npos; ++pos) {
    ++successes;
  }
  // Needs both a zero exit and one success per file. For example, 8 files with 7 successes fail.
  return r.exitCode == 0 && successes == files.size();
}

bool StoreIntoArchive(const PeersInfo& peers, const std::vector<std::string>& files, std::string* log) {
  // turn is kept alive until the function returns, so the lock is held for the whole send.
  std::shared_ptr<void> turn = peers.LockAe("ARCHIVE-stores");
  return StoreFiles(files, peers.ArchivePort(), peers.ArchiveAet(), "TESTSCU", log);
}

bool LoadStudySet(const PeersInfo& peers, const TestIds& ids, const std::string& dir, StudySet* out,
                  std::string* error) {
  // Uses the default image size. The files are stored first in the Orthanc peer, then in the
  // archive. log is overwritten by each store, so an error carries the failing store's output. out
  // is set only when both stores succeed.
  StudySet set = MakeStudySet(ids, dir);
  std::string log;
  if (!StoreFiles(set.Files(), peers.OrthancPort(), peers.OrthancAet(), "TESTSCU", &log)) {
    if (error) *error = "storing the study set into Orthanc failed:\n" + log;
    return false;
  }
  if (!StoreIntoArchive(peers, set.Files(), &log)) {
    if (error) *error = "storing the study set into the archive failed:\n" + log;
    return false;
  }
  if (out) *out = std::move(set);
  return true;
}

}  // namespace testsupport
