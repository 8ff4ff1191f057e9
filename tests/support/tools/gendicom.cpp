// gendicom: writes generated DICOM files (test data for benchmarks and checks by hand).
//
//   gendicom [options] OUT.dcm                 one file
//   gendicom [options] --count N OUTDIR        N images of one series: OUTDIR/IMG0001.dcm ...
//   gendicom [options] --count N --study-each OUTDIR
//                                              N images, each of a patient and study of its own:
//                                              patient ID and name end in the image's number
//   gendicom --study-set OUTDIR                the two-patient study set of the tests
//
// Options: --kind ct|mr|sc  --patient-name N  --patient-id ID  --sex S  --birth-date D
//          --study-uid U  --series-uid U  --instance-uid U  --study-date D  --study-time T
//          --modality M  --series-number N  --instance-number N  --study-description T
//          --series-description T  --accession A  --rows R  --cols C  --bits 8|16
//          --xfer implicit|explicit|big  --set Keyword=Value (repeatable; "Keyword=" = empty)
//          --tiny-elements N (N more elements of 4 bytes each, private tags in ascending order)
// An empty value ("") gives an empty attribute. Exit codes: 0 done, 1 write failed, 2 bad usage.
#include "tests/support/testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"

using namespace testsupport;

namespace {

int Usage(const std::string& why) {
  std::cerr
      << "gendicom: " << why << "\n"
      << "usage: gendicom [options] OUT.dcm | gendicom [options] --count N OUTDIR | gendicom --study-set OUTDIR\n";
  return 2;
}

bool ToInt(const std::string& s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

// Adds `count` elements (SH "ABCD") with the tags (0011,1000), (0011,1001), ... (0011,FFFF),
// (0013,1000), ... to the written file.
bool AddTinyElements(const std::string& path, int count, std::string& error) {
  DcmFileFormat file;
  OFCondition cond = file.loadFile(path.c_str());
  DcmDataset* ds = file.getDataset();
  for (int i = 0; cond.good() && i < count; ++i) {
    const DcmTag tag(static_cast<Uint16>(0x0011 + 2 * (i / 0xf000)), static_cast<Uint16>(0x1000 + i % 0xf000), EVR_SH);
    cond = ds->putAndInsertString(tag, "ABCD");
  }
  if (cond.good()) cond = file.saveFile(path.c_str(), ds->getOriginalXfer());
  if (cond.bad()) error = path + ": " + cond.text();
  return cond.good();
}

}  // namespace

int main(int argc, char** argv) {
  TestObject spec;
  int count = 0;
  int tinyElements = 0;
  bool studySet = false;
  bool studyEach = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) return false;
      target = argv[++i];
      return true;
    };
    auto number = [&](int& target) {
      std::string v;
      return value(v) && ToInt(v, target);
    };
    std::string v;
    bool ok = true;
    if (a == "--kind") {
      ok = value(v);
      if (v == "ct")
        spec.kind = SopKind::CT;
      else if (v == "mr")
        spec.kind = SopKind::MR;
      else if (v == "sc")
        spec.kind = SopKind::SecondaryCapture;
      else
        return Usage("unknown --kind " + v);
    } else if (a == "--patient-name")
      ok = value(spec.patientName);
    else if (a == "--patient-id")
      ok = value(spec.patientId);
    else if (a == "--sex")
      ok = value(spec.patientSex);
    else if (a == "--birth-date")
      ok = value(spec.birthDate);
    else if (a == "--study-uid")
      ok = value(spec.studyUid);
    else if (a == "--series-uid")
      ok = value(spec.seriesUid);
    else if (a == "--instance-uid")
      ok = value(spec.instanceUid);
    else if (a == "--study-date")
      ok = value(spec.studyDate);
    else if (a == "--study-time")
      ok = value(spec.studyTime);
    else if (a == "--modality")
      ok = value(spec.modality);
    else if (a == "--series-number")
      ok = number(spec.seriesNumber);
    else if (a == "--instance-number")
      ok = number(spec.instanceNumber);
    else if (a == "--study-description")
      ok = value(spec.studyDescription);
    else if (a == "--series-description")
      ok = value(spec.seriesDescription);
    else if (a == "--accession")
      ok = value(spec.accessionNumber);
    else if (a == "--rows")
      ok = number(spec.rows);
    else if (a == "--cols")
      ok = number(spec.columns);
    else if (a == "--bits")
      ok = number(spec.bitsAllocated);
    else if (a == "--count")
      ok = number(count) && count > 0;
    else if (a == "--tiny-elements")
      ok = number(tinyElements);
    else if (a == "--study-set")
      studySet = true;
    else if (a == "--study-each")
      studyEach = true;
    else if (a == "--xfer") {
      ok = value(v);
      if (v == "implicit")
        spec.transferSyntax = Xfer::ImplicitLittle;
      else if (v == "explicit")
        spec.transferSyntax = Xfer::ExplicitLittle;
      else if (v == "big")
        spec.transferSyntax = Xfer::ExplicitBig;
      else
        return Usage("unknown --xfer " + v);
    } else if (a == "--set") {
      ok = value(v);
      size_t eq = v.find('=');
      if (!ok || eq == std::string::npos || eq == 0) return Usage("--set takes Keyword=Value");
      spec.extra[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage("more than one output given");
    }
    if (!ok) return Usage("bad or missing value for " + a);
  }
  if (out.empty()) return Usage("no output given");

  std::string error;
  if (studySet) {
    try {
      StudySet set = MakeStudySet(TestIds("gendicom"), out, spec.rows, spec.columns);
      for (const std::string& f : set.Files()) std::cout << f << "\n";
    } catch (const std::exception& e) {
      std::cerr << "gendicom: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (count == 0) {
    if (!WriteDicom(spec, out, &error) || (tinyElements > 0 && !AddTinyElements(out, tinyElements, error))) {
      std::cerr << "gendicom: " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (!MakeDirs(out)) {
    std::cerr << "gendicom: cannot create " << out << "\n";
    return 1;
  }
  if (spec.studyUid.empty()) spec.studyUid = NewUid();
  if (spec.seriesUid.empty()) spec.seriesUid = NewUid();
  const std::string base = spec.instanceUid.empty() ? spec.seriesUid : spec.instanceUid;
  const int first = spec.instanceNumber;
  for (int i = 0; i < count; ++i) {
    TestObject one = spec;
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i + 1);
    if (studyEach) {
      one.patientId = spec.patientId + number;
      one.patientName = spec.patientName + " " + number;
      one.studyUid = spec.studyUid + "." + std::to_string(i + 1);
      one.seriesUid = one.studyUid + ".1";
      one.instanceUid = one.seriesUid + ".1";
    } else {
      one.instanceNumber = first + i;
      one.instanceUid = base + "." + std::to_string(i + 1);
    }
    char name[32];
    std::snprintf(name, sizeof name, "/IMG%04d.dcm", i + 1);
    if (!WriteDicom(one, out + name, &error) ||
        (tinyElements > 0 && !AddTinyElements(out + name, tinyElements, error))) {
      std::cerr << "gendicom: " << error << "\n";
      return 1;
    }
  }
  return 0;
}
