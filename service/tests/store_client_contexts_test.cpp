// The store client's proposal: which contexts, with which IDs and transfer-syntax lists, for
// every proposal option; --required with its file examination; the ID limit; profiles.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dcasccff.h"

#include "store_contexts.h"

namespace {

// Transfer syntax UIDs for comparing the proposed lists; the ExplicitLittle, ExplicitBig and
// ImplicitLittle cases below show them as the first choices of those options.
const std::string kLE = "1.2.840.10008.1.2.1";
const std::string kBE = "1.2.840.10008.1.2.2";
const std::string kIL = "1.2.840.10008.1.2";

// One context as read back from the parameters; syntaxes keeps proposal order, and the tests
// compare whole vectors, so order matters as much as content.
struct Context {
  int id;
  std::string sopClass;
  std::vector<std::string> syntaxes;
};

// Owns request parameters as the association code would make them.
class Params {
 public:
  Params() { EXPECT_TRUE(ASC_createAssociationParameters(&params_, 16384).good()); }
  ~Params() { ASC_destroyAssociationParameters(&params_); }
  T_ASC_Parameters* get() { return params_; }

  // Walks the contexts by index in the order the parameters hold them and copies every string, so
  // the result stays valid after the parameters are destroyed.
  std::vector<Context> Contexts() {
    std::vector<Context> out;
    for (int i = 0; i < ASC_countPresentationContexts(params_); ++i) {
      T_ASC_PresentationContext pc;
      EXPECT_TRUE(ASC_getPresentationContext(params_, i, &pc).good());
      Context c{pc.presentationContextID, pc.abstractSyntax, {}};
      for (int t = 0; t < pc.transferSyntaxCount; ++t) c.syntaxes.push_back(pc.proposedTransferSyntaxes[t]);
      out.push_back(c);
    }
    return out;
  }

 private:
  T_ASC_Parameters* params_ = nullptr;
};

// Runs proposeStorageContexts on fresh parameters; note the aggregate takes syntax, required,
// combine while this helper takes combine before classes and required. Given result, the condition
// goes to the caller unchecked; otherwise a bad one fails the test. The contexts come back either
// way, so a failing call still shows how far it got.
std::vector<Context> Propose(ProposalSyntax syntax, bool combine, std::vector<std::string> classes = {},
                             bool required = false, OFCondition* result = nullptr) {
  Params p;
  OFCondition cond = proposeStorageContexts(p.get(), classes, StorageProposal{syntax, required, combine});
  if (result)
    *result = cond;
  else
    EXPECT_TRUE(cond.good()) << cond.text();
  return p.Contexts();
}

// A unique directory under /tmp made from the mkdtemp template and removed with its contents when
// the object goes; File only joins a name onto the path.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/store-contexts-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Loads the dictionary file at most once per process: isDictionaryLoaded skips the load when one
// is present, and the write lock is held only around the load.
void LoadDictionary() {
  if (!dcmDataDict.isDictionaryLoaded()) {
    dcmDataDict.wrlock().loadDictionary("/usr/share/libdcmtk17/dicom.dic");
    dcmDataDict.wrunlock();
  }
}

// A small DICOM file; withMeta false writes a bare data set without meta information.
std::string WriteObject(const TempDir& dir, const std::string& name, const char* sopClass, const char* sopInstance,
                        bool withMeta = true) {
  // A null sopClass or sopInstance leaves that element out, which the examination cases use to
  // build incomplete objects.
  LoadDictionary();
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  if (sopClass) ds->putAndInsertString(DCM_SOPClassUID, sopClass);
  if (sopInstance) ds->putAndInsertString(DCM_SOPInstanceUID, sopInstance);
  ds->putAndInsertString(DCM_PatientName, "TEST^CONTEXTS");
  const std::string path = dir.File(name);
  // Without meta information only the data set is written, implicit little endian, so the
  // examination finds no meta header and must take the class from the data set.
  OFCondition cond = withMeta ? file.saveFile(path.c_str(), EXS_LittleEndianExplicit)
                              : ds->saveFile(path.c_str(), EXS_LittleEndianImplicit);
  EXPECT_TRUE(cond.good()) << cond.text();
  return path;
}

}  // namespace

// With no option each standard class gets two contexts: kLE alone, then kBE and kIL. IDs rise by
// 2, so class k takes 4k+1 and 4k+3; the last, k = 62, ends at 251.
TEST(StoreClientContexts, DefaultProposalHas126ContextsInTwoPerClass) {
  std::vector<Context> contexts = Propose(ProposalSyntax::Unset, false);
  ASSERT_EQ(contexts.size(), 126u);
  const auto& classes = StandardStorageClasses();
  ASSERT_EQ(classes.size(), 63u);
  for (size_t k = 0; k < classes.size(); ++k) {
    SCOPED_TRACE(classes[k]);
    EXPECT_EQ(contexts[2 * k].id, static_cast<int>(4 * k + 1));
    EXPECT_EQ(contexts[2 * k].sopClass, classes[k]);
    EXPECT_EQ(contexts[2 * k].syntaxes, (std::vector<std::string>{kLE}));
    EXPECT_EQ(contexts[2 * k + 1].id, static_cast<int>(4 * k + 3));
    EXPECT_EQ(contexts[2 * k + 1].sopClass, classes[k]);
    EXPECT_EQ(contexts[2 * k + 1].syntaxes, (std::vector<std::string>{kBE, kIL}));
  }
  // The loop follows whatever order StandardStorageClasses has, so only these checks catch a
  // reordering.
  EXPECT_EQ(contexts.front().sopClass, "1.2.840.10008.5.1.4.1.1.9.1.3");
  EXPECT_EQ(contexts.back().id, 251);
  EXPECT_EQ(contexts.back().sopClass, "1.2.840.10008.5.1.4.1.1.88.67");
}

TEST(StoreClientContexts, EveryProposalOptionGivesItsSyntaxLists) {
  struct Case {
    ProposalSyntax syntax;
    bool combine;
    size_t count;
    std::vector<std::vector<std::string>> firstClassLists;  // the contexts of the first class
  };
  const std::vector<std::string> uncompressed{kLE, kBE, kIL};
  // Without combine a first choice gets a context to itself and the other syntaxes form a second,
  // all three uncompressed ones for compressed choices. Combine merges both into one context per
  // class, first choice first, halving 126 to 63. ImplicitLittle gives one kIL context either way.
  const std::vector<Case> cases = {
      {ProposalSyntax::ExplicitLittle, false, 126, {{kLE}, {kBE, kIL}}},
      {ProposalSyntax::ExplicitBig, false, 126, {{kBE}, {kLE, kIL}}},
      {ProposalSyntax::ImplicitLittle, false, 63, {{kIL}}},
      {ProposalSyntax::ImplicitLittle, true, 63, {{kIL}}},
      {ProposalSyntax::Unset, true, 63, {{kLE, kBE, kIL}}},
      {ProposalSyntax::ExplicitBig, true, 63, {{kBE, kLE, kIL}}},
      {ProposalSyntax::JpegLossless, false, 126, {{"1.2.840.10008.1.2.4.70"}, uncompressed}},
      {ProposalSyntax::JpegBaseline, false, 126, {{"1.2.840.10008.1.2.4.50"}, uncompressed}},
      {ProposalSyntax::JpegExtended, false, 126, {{"1.2.840.10008.1.2.4.51"}, uncompressed}},
      {ProposalSyntax::J2kLossless, false, 126, {{"1.2.840.10008.1.2.4.90"}, uncompressed}},
      {ProposalSyntax::J2kLossy, false, 126, {{"1.2.840.10008.1.2.4.91"}, uncompressed}},
      {ProposalSyntax::RleLossless, false, 126, {{"1.2.840.10008.1.2.5"}, uncompressed}},
      {ProposalSyntax::RleLossless, true, 63, {{"1.2.840.10008.1.2.5", kLE, kBE, kIL}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("syntax " + FirstChoiceSyntax(c.syntax) + (c.combine ? " combined" : ""));
    std::vector<Context> contexts = Propose(c.syntax, c.combine);
    ASSERT_EQ(contexts.size(), c.count);
    for (size_t i = 0; i < c.firstClassLists.size(); ++i) {
      EXPECT_EQ(contexts[i].sopClass, StandardStorageClasses()[0]);
      EXPECT_EQ(contexts[i].syntaxes, c.firstClassLists[i]);
    }
    // One context per class: IDs 1, 3, ... ; two: the pairs 4k+1, 4k+3. Either way odd and rising.
    for (size_t i = 0; i < contexts.size(); ++i) EXPECT_EQ(contexts[i].id, static_cast<int>(2 * i + 1));
  }
}

// Required proposes each distinct class once, in order of first appearance: {a, b, a} gives a at
// IDs 1 and 3 and b at 5 and 7, or combined a at 1 and b at 3. An empty list proposes nothing and
// still succeeds.
TEST(StoreClientContexts, RequiredProposesOnlyTheDistinctClassesOfTheFiles) {
  const std::string a = "1.2.840.10008.5.1.4.1.1.2", b = "1.2.840.10008.5.1.4.1.1.4";
  std::vector<Context> separate = Propose(ProposalSyntax::Unset, false, {a, b, a}, true);
  ASSERT_EQ(separate.size(), 4u);
  EXPECT_EQ(separate[0].sopClass, a);
  EXPECT_EQ(separate[1].sopClass, a);
  EXPECT_EQ(separate[2].sopClass, b);
  EXPECT_EQ(separate[3].id, 7);
  EXPECT_EQ(separate[3].sopClass, b);

  std::vector<Context> combined = Propose(ProposalSyntax::Unset, true, {a, b, a}, true);
  ASSERT_EQ(combined.size(), 2u);
  EXPECT_EQ(combined[0].id, 1);
  EXPECT_EQ(combined[0].sopClass, a);
  EXPECT_EQ(combined[1].id, 3);
  EXPECT_EQ(combined[1].sopClass, b);

  EXPECT_TRUE(Propose(ProposalSyntax::Unset, false, {}, true).empty());
}

// IDs are odd and may not pass 255, leaving room for 128 contexts: 64 classes with two each end
// exactly at 255.
TEST(StoreClientContexts, IdsRunOutAfterSixtyFourClassesWithTwoContexts) {
  std::vector<std::string> classes;
  for (int i = 1; i <= 65; ++i) classes.push_back("1.2.826.0.1.3680043.2.1143." + std::to_string(i));

  std::vector<std::string> fits(classes.begin(), classes.begin() + 64);
  std::vector<Context> full = Propose(ProposalSyntax::Unset, false, fits, true);
  ASSERT_EQ(full.size(), 128u);
  EXPECT_EQ(full.back().id, 255);

  OFCondition cond;
  testing::internal::CaptureStderr();
  // The 65th class would need 257 and 259, so the call fails with ASC_BADPRESENTATIONCONTEXTID,
  // prints a CR LF line on standard error, and keeps the 128 contexts already added.
  std::vector<Context> tooMany = Propose(ProposalSyntax::Unset, false, classes, true, &cond);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cond, ASC_BADPRESENTATIONCONTEXTID);
  EXPECT_EQ(err, "KORVANTIS: Too many presentation contexts\r\n");
  EXPECT_EQ(tooMany.size(), 128u) << "the 65th class must not get a context";

  // The same limit hits between the two contexts of one class: 63 classes with a first choice
  // and alternatives take IDs 1..251, a 64th gets 253 and 255, so only classes beyond are refused.
  std::vector<std::string> combinedFits(classes.begin(), classes.begin() + 65);
  // Combined, each class takes one ID, so all 65 fit at 1 to 129; this call overwrites cond, so
  // the earlier failure does not reach the check.
  std::vector<Context> combined = Propose(ProposalSyntax::Unset, true, combinedFits, true, &cond);
  EXPECT_TRUE(cond.good());
  EXPECT_EQ(combined.size(), 65u);
}

TEST(StoreClientContexts, RequiredExaminationOfFiles) {
  TempDir dir;
  // error is shared by every case, so each successful examination must leave it empty after a
  // failing one.
  std::string error;
  struct Case {
    std::string path;
    std::string sopClass;  // expected; empty when the examination fails
    std::string errorText;
  };
  const std::string ct = "1.2.840.10008.5.1.4.1.1.2";
  const std::string notDicom = dir.File("notes.txt");
  std::ofstream(notDicom) << "not a DICOM file\n";
  // A missing instance UID, a file that is not DICOM and a path that does not exist share one
  // message with the path; a rejected class gets its own message with the class appended. Every
  // failure returns an empty class.
  const std::vector<Case> cases = {
      {WriteObject(dir, "ct.dcm", "1.2.840.10008.5.1.4.1.1.2", "1.2.3"), ct, ""},
      // The class read from the data set when the file has no meta information.
      {WriteObject(dir, "bare.dcm", "1.2.840.10008.5.1.4.1.1.4", "1.2.4", false), "1.2.840.10008.5.1.4.1.1.4", ""},
      // An old class that only the examination list knows.
      {WriteObject(dir, "old.dcm", "1.2.840.10008.5.1.4.1.1.5", "1.2.5"), "1.2.840.10008.5.1.4.1.1.5", ""},
      {WriteObject(dir, "noinst.dcm", "1.2.840.10008.5.1.4.1.1.2", nullptr, false), "",
       "missing SOP class (or instance) in file: " + dir.File("noinst.dcm")},
      {notDicom, "", "missing SOP class (or instance) in file: " + notDicom},
      {dir.File("absent.dcm"), "", "missing SOP class (or instance) in file: " + dir.File("absent.dcm")},
      {WriteObject(dir, "echo.dcm", "1.2.840.10008.1.1", "1.2.6"), "",
       "unknown storage sop class in file: " + dir.File("echo.dcm") + ": 1.2.840.10008.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExamineFileForProposal(c.path, error), c.sopClass);
    EXPECT_EQ(error, c.errorText);
  }
}

// Written implicit little endian without meta, so the class UID's value bytes appear in the file
// as stored.
TEST(StoreClientContexts, RequiredExaminationDropsBlanksAroundTheClass) {
  TempDir dir;
  LoadDictionary();
  // Some writers pad an odd-length UID with a blank instead of NUL; the toolkit's writer never
  // does, so the pad byte is turned into a blank in the written file.
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.9");
  const std::string path = dir.File("padded.dcm");
  ASSERT_TRUE(ds->saveFile(path.c_str(), EXS_LittleEndianImplicit).good());
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The 25-character UID is odd, so the writer pads it to 26 with a NUL; the length argument keeps
  // that NUL, which a plain literal would drop, and index 25 is the pad.
  const std::string padded("1.2.840.10008.5.1.4.1.1.7\0", 26);
  const size_t at = bytes.find(padded);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 25] = ' ';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  std::string error;
  EXPECT_EQ(ExamineFileForProposal(path, error), "1.2.840.10008.5.1.4.1.1.7");
  EXPECT_EQ(error, "");
}

TEST(StoreClientContexts, ProfileOfAConfigurationFile) {
  TempDir dir;
  const std::string cfgPath = dir.File("store.cfg");
  std::ofstream(cfgPath) << "[[TransferSyntaxes]]\n"
                            "[Uncompressed]\n"
                            "TransferSyntax1 = LittleEndianExplicit\n"
                            "TransferSyntax2 = LittleEndianImplicit\n"
                            "[[PresentationContexts]]\n"
                            "[CtOnly]\n"
                            "PresentationContext1 = CTImageStorage\\Uncompressed\n"
                            "PresentationContext2 = MRImageStorage\\Uncompressed\n"
                            "[[Profiles]]\n"
                            "[Ct And Mr]\n"
                            "PresentationContexts = CtOnly\n";
  DcmAssociationConfiguration cfg;
  ASSERT_TRUE(DcmAssociationConfigurationFile::initialize(cfg, cfgPath.c_str()).good());

  // Blanks and tabs go and letters become capitals, so the padded, mixed-case name with its tab
  // becomes CTANDMR.
  EXPECT_EQ(NormaliseProfileName(" ct and\tMr "), "CTANDMR");
  Params p;
  // The normalised name finds the profile written as [Ct And Mr]; its contexts go in file order,
  // each with TransferSyntax1 then TransferSyntax2.
  ASSERT_TRUE(ApplyProposalProfile(cfg, NormaliseProfileName("ct and mr"), p.get()).good());
  std::vector<Context> contexts = p.Contexts();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0].sopClass, "1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(contexts[0].syntaxes, (std::vector<std::string>{kLE, kIL}));
  EXPECT_EQ(contexts[1].sopClass, "1.2.840.10008.5.1.4.1.1.4");

  Params unknown;
  EXPECT_TRUE(ApplyProposalProfile(cfg, "NOSUCHPROFILE", unknown.get()).bad());
}
