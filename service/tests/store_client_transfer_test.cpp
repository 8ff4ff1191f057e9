// Sending files over an accepted association: the context choice, the judgement of each
// response, what stops further sending, and the exit code the last attempt leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/cond.h"

#include "client_association.h"
#include "client_options.h"
#include "store_contexts.h"
#include "store_transfer.h"
#include "store_client_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;
using End = StoreFixtureScp::End;

namespace {

// The CT and MR image storage SOP classes, and the explicit little endian, explicit big endian and
// implicit little endian transfer syntaxes.
const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
const char* kMR = "1.2.840.10008.5.1.4.1.1.4";
const std::string kLE = "1.2.840.10008.1.2.1";
const std::string kBE = "1.2.840.10008.1.2.2";
const std::string kIL = "1.2.840.10008.1.2";

// Loads the data dictionary from a fixed path only when none is loaded yet, under the dictionary's
// write lock, before any data set is built or read.
void LoadDictionary() {
  if (!dcmDataDict.isDictionaryLoaded()) {
    dcmDataDict.wrlock().loadDictionary("/usr/share/libdcmtk17/dicom.dic");
    dcmDataDict.wrunlock();
  }
}

// A temporary directory created per test fixture and removed with everything in it when the object
// is destroyed.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/store-transfer-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // Writes a minimal object holding the given class, the given instance, a patient name and 4 by 4
  // pixels, in the given syntax, and returns its path.
  std::string Object(const std::string& name, const char* sopClass, const std::string& instance,
                     E_TransferSyntax xfer = EXS_LittleEndianExplicit) {
    LoadDictionary();
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, sopClass);
    ds->putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
    ds->putAndInsertString(DCM_PatientName, "TRANSFER^TEST");
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    std::vector<Uint16> pixels(16, 7);
    // 16 values, one for each pixel of the 4 by 4 image, all set to 7.
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), 16);
    const std::string path = File(name);
    EXPECT_TRUE(file.saveFile(path.c_str(), xfer).good());
    return path;
  }

 private:
  std::string dir_;
};

// Captured standard output and error; all() joins them for checks that do not care which stream
// was used.
struct Output {
  std::string out, err;
  std::string all() const { return out + err; }
};

// Opens an association to the fixture with the given proposal, sends the files, closes; the
// outcome, the transfer's state and what was printed.
struct SendResult {
  OFCondition outcome;
  bool lastStoreFailed = false;
  uint16_t lastStatus = 0;
  // Stays at -1 when the association never opened, since the transfer's state is only read after a
  // successful open.
  int exitCode = -1;
  uint32_t loadedAhead = 0;
  Output output;
};

class StoreTransferTest : public ::testing::Test {
 protected:
  SendResult Send(StoreFixtureScp& scp, const std::vector<std::string>& files, TransferSettings settings = {},
                  StorageProposal proposal = {}) {
    SendResult result;
    ClientSettings client;
    client.peer = "127.0.0.1";
    client.port = scp.port();
    client.verbose = settings.verbose;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
      ClientAssociation association(client);
      const bool opened =
          association.Open([&](T_ASC_Parameters* params) { return proposeStorageContexts(params, {}, proposal); });
      EXPECT_TRUE(opened);
      if (opened) {
        StoreTransfer transfer(settings);
        result.outcome = EC_Normal;
        // As the mode sends them: each with the name of the file after it.
        for (size_t i = 0; i < files.size() && result.outcome.good(); ++i)
          result.outcome =
              transfer.SendFileRepeated(association.association(), files[i], i + 1 < files.size() ? files[i + 1] : "");
        // Close is given the final outcome; the tests below expect a release after good outcomes
        // and an abort after a missing context.
        association.Close(result.outcome);
        result.lastStoreFailed = transfer.lastStoreFailed();
        result.lastStatus = transfer.lastResponseStatus();
        result.exitCode = transfer.ExitCode();
        result.loadedAhead = transfer.loadedAhead();
      }
    }
    // Flushes C stdio buffers so that their text is in the captured output.
    fflush(stdout);
    fflush(stderr);
    result.output.out = testing::internal::GetCapturedStdout();
    result.output.err = testing::internal::GetCapturedStderr();
    // Waits until the fixture has recorded the association, so that Associations() is complete
    // when the caller reads it.
    EXPECT_TRUE(scp.WaitForAssociations(1));
    return result;
  }

  Scratch scratch_;
};

// Request parameters with contexts already judged, as the association holds them after the
// peer's answer.
class JudgedParams {
 public:
  // Creates parameters with a maximum PDU of 16384; the destructor frees them.
  JudgedParams() { ASC_createAssociationParameters(&params_, 16384); }
  ~JudgedParams() { ASC_destroyAssociationParameters(&params_); }
  // Adds a context; an empty accepted syntax means the peer refused it.
  void Add(int id, const char* sopClass, const std::string& accepted) {
    // A refused context is still added with one syntax, explicit little endian, before it is
    // refused.
    const char* ts[] = {accepted.empty() ? kLE.c_str() : accepted.c_str()};
    ASC_addPresentationContext(params_, static_cast<T_ASC_PresentationContextID>(id), sopClass, ts, 1);
    if (accepted.empty())
      ASC_refusePresentationContext(params_, static_cast<T_ASC_PresentationContextID>(id),
                                    ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
    else
      ASC_acceptPresentationContext(params_, static_cast<T_ASC_PresentationContextID>(id), accepted.c_str());
  }
  // The parameters stay owned by this object and are freed with it.
  T_ASC_Parameters* get() { return params_; }

 private:
  T_ASC_Parameters* params_ = nullptr;
};

}  // namespace

// ChooseStoreContext returns the context ID to use for a CT file in the given syntax, or 0 when no
// accepted CT context exists.
TEST(StoreClientChoice, ContextChoiceFollowsTheFilesSyntaxThenExplicitThenImplicit) {
  const std::string jpeg = "1.2.840.10008.1.2.4.50";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> contexts;  // (class, accepted syntax) with IDs 1, 3, ...
    E_TransferSyntax file;
    int expected;
  };
  // For example, the first case has ID 1 (CT, explicit LE) and ID 3 (CT, implicit LE); the file is
  // implicit LE, so ID 3 wins over the earlier one.
  const std::vector<Case> cases = {
      {"own syntax even when another context of the class comes first",
       {{kCT, kLE}, {kCT, kIL}},
       EXS_LittleEndianImplicit,
       3},
      {"explicit VR before implicit when the own syntax is not accepted",
       {{kCT, kIL}, {kCT, kBE}},
       EXS_JPEGProcess1,
       3},
      {"implicit VR before any other", {{kCT, jpeg}, {kCT, kIL}}, EXS_LittleEndianExplicit, 3},
      {"the first at all when nothing else fits",
       {{kCT, jpeg}, {kCT, "1.2.840.10008.1.2.5"}},
       EXS_LittleEndianExplicit,
       1},
      {"a refused context never counts", {{kCT, ""}, {kCT, kBE}}, EXS_LittleEndianExplicit, 3},
      {"another class never counts", {{kMR, kLE}, {kCT, kIL}}, EXS_LittleEndianExplicit, 3},
      {"unknown file syntax: the first at all", {{kCT, jpeg}, {kCT, kLE}}, EXS_Unknown, 1},
      {"nothing for the class", {{kMR, kLE}, {kCT, ""}}, EXS_LittleEndianExplicit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JudgedParams params;
    int id = 1;
    // IDs go 1, 3, 5, … in the order the contexts are listed.
    for (const auto& [sopClass, accepted] : c.contexts) {
      params.Add(id, sopClass, accepted);
      id += 2;
    }
    EXPECT_EQ(ChooseStoreContext(params.get(), kCT, c.file), c.expected);
  }
}

TEST(StoreClientChoice, ExitCodeOfTheLastAttempt) {
  struct Case {
    bool failed;
    uint16_t status;
    int exitCode;
  };
  // A success maps to 0 whatever the status. A failure maps to the status's high byte when that
  // byte is nonzero: 0xA700 gives 0xA7 = 167, 0x0122 gives 1. With a zero high byte, as in 0x0000,
  // 0x0001 or 0x00FF, it maps to 255.
  for (const Case& c : std::vector<Case>{{false, 0x0000, 0},
                                         {false, 0xB000, 0},
                                         {true, 0x0000, 255},
                                         {true, 0xA700, 167},
                                         {true, 0xA900, 169},
                                         {true, 0xC000, 192},
                                         {true, 0x0122, 1},
                                         {true, 0xB000, 176},
                                         // A failure status without a high byte never reads as success.
                                         {true, 0x0001, 255},
                                         {true, 0x00FF, 255}}) {
    EXPECT_EQ(StoreClientExitCode(c.failed, c.status), c.exitCode) << std::hex << c.status;
  }
}

TEST(StoreClientChoice, SopClassLabels) {
  LoadDictionary();
  // A known class gets its short label, another UID gets the dictionary's name, and an unknown UID
  // gets fixed text.
  EXPECT_EQ(SopClassLabel(kCT), "CT");
  EXPECT_EQ(SopClassLabel("1.2.840.10008.1.1"), "VerificationSOPClass");
  EXPECT_EQ(SopClassLabel("1.2.3.4.5"), "unknown SOP class");
}

TEST_F(StoreTransferTest, RepeatSendsOneRequestPerAttemptWithRisingMessageIds) {
  StoreFixtureScp scp({});
  const std::string file = scratch_.Object("ct.dcm", kCT, "1.2.3.100");
  TransferSettings settings;
  // Three attempts with the same file give three requests with message IDs 1, 2 and 3, all at low
  // priority.
  settings.repeatCount = 3;
  settings.verbose = true;
  SendResult r = Send(scp, {file}, settings);
  EXPECT_TRUE(r.outcome.good());
  EXPECT_EQ(r.exitCode, 0);
  auto assoc = scp.Associations().at(0);
  ASSERT_EQ(assoc.stores.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(assoc.stores[i].messageId, i + 1);
    EXPECT_EQ(assoc.stores[i].sopClass, kCT);
    EXPECT_EQ(assoc.stores[i].sopInstance, "1.2.3.100");
    EXPECT_EQ(assoc.stores[i].priority, DIMSE_PRIORITY_LOW);
  }
  EXPECT_EQ(assoc.end, End::Released);
  // One verbose block per attempt, in the documented order.
  const std::string block = "--------------------------\r\nSending file: " + file +
                            "\r\nTransfer: LittleEndianExplicit -> LittleEndianExplicit\r\n"
                            "Store SCU RQ: MsgID 2, (CT)\r\nXMIT:";
  EXPECT_THAT(r.output.out, HasSubstr(block));
  // The response check expects message ID 3, and the class is shown by the dictionary's name for
  // the CT UID.
  EXPECT_THAT(r.output.out, HasSubstr(".\r\nC-Store RSP: MsgID: 3 [Status=Success]\r\n"
                                      "  AffectedSOPClassUID: =CTImageStorage\r\n"
                                      "  AffectedSOPInstanceUID: 1.2.3.100\r\n"
                                      "  Data Set: Not Present\r\n"));
}

TEST_F(StoreTransferTest, FailureStatusStopsAllFurtherSendingButReleases) {
  struct Case {
    std::vector<uint16_t> statuses;
    uint32_t repeat;
    size_t files;
    size_t expectedStores;
    int exitCode;
  };
  // The fixture answers with the listed statuses in turn. A failure ends all sending, while a
  // warning (0xB000) lets the next file go, and the last response sets the exit code: 0xB000 then
  // 0xA900 gives 169.
  const std::vector<Case> cases = {
      {{0xA700}, 3, 1, 1, 167},        // out of resources on the first of three repeats
      {{0xC000}, 1, 2, 1, 192},        // the second file is never sent
      {{0xB000, 0x0000}, 1, 2, 2, 0},  // a warning is no failure: both sent, the second decides
      {{0xB000, 0xA900}, 1, 2, 2, 169}, {{0x0122}, 1, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first status " + std::to_string(c.statuses[0]));
    StoreFixtureScp::Config config;
    config.statuses = c.statuses;
    StoreFixtureScp scp(config);
    std::vector<std::string> files;
    for (size_t i = 0; i < c.files; ++i)
      files.push_back(scratch_.Object("f" + std::to_string(i) + ".dcm", kCT, "1.2.3.2" + std::to_string(i)));
    TransferSettings settings;
    settings.repeatCount = c.repeat;
    SendResult r = Send(scp, files, settings);
    // The association still ends with a release, and no "Store Failed" line is printed.
    EXPECT_TRUE(r.outcome.good()) << "a failure status is a normal exchange";
    EXPECT_EQ(r.exitCode, c.exitCode);
    auto assoc = scp.Associations().at(0);
    EXPECT_EQ(assoc.stores.size(), c.expectedStores);
    EXPECT_EQ(assoc.end, End::Released);
    EXPECT_THAT(r.output.all(), Not(HasSubstr("Store Failed")));
  }
}

TEST_F(StoreTransferTest, EachFileIsLoadedWhileTheAnswerBeforeItIsOnItsWay) {
  const std::string a = scratch_.Object("a.dcm", kCT, "1.2.3.60");
  const std::string b = scratch_.Object("b.dcm", kCT, "1.2.3.61");
  const std::string c = scratch_.Object("c.dcm", kCT, "1.2.3.62");
  const std::string text = scratch_.File("ahead.txt");
  // A plain text file, which does not load as an object.
  std::ofstream(text) << "not an object\n";
  struct Case {
    const char* what;
    std::vector<std::string> files;
    uint32_t repeat;
    std::vector<uint16_t> statuses;
    std::vector<std::string> sentInstances;
    uint32_t loadedAhead;
    bool badFileReported;
  } cases[] = {
      {"three files", {a, b, c}, 1, {0x0000}, {"1.2.3.60", "1.2.3.61", "1.2.3.62"}, 2, false},
      {"one file three times", {b}, 3, {0x0000}, {"1.2.3.61", "1.2.3.61", "1.2.3.61"}, 2, false},
      // The bad file is loaded ahead and judged at its turn, as if loaded then.
      {"a bad file second", {a, text, c}, 1, {0x0000}, {"1.2.3.60"}, 1, true},
      // A failure stops the sending: what was loaded ahead is never sent, nor reported.
      {"a failure first", {a, text}, 1, {0xA700}, {"1.2.3.60"}, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StoreFixtureScp::Config config;
    config.statuses = k.statuses;
    StoreFixtureScp scp(config);
    TransferSettings settings;
    settings.repeatCount = k.repeat;
    SendResult r = Send(scp, k.files, settings);
    EXPECT_EQ(r.loadedAhead, k.loadedAhead);
    const auto associations = scp.Associations();
    std::vector<std::string> sent;
    // datasetSopInstance is the instance UID read from the data set the fixture received.
    for (const auto& store : associations.at(0).stores) sent.push_back(store.datasetSopInstance);
    EXPECT_EQ(sent, k.sentInstances);
    EXPECT_EQ(r.output.err.find("Bad DICOM file: " + text) != std::string::npos, k.badFileReported) << r.output.err;
  }
}

TEST_F(StoreTransferTest, FileWithoutAcceptedContextEndsTheLoop) {
  StoreFixtureScp::Config config;
  // Only MR is accepted, so the CT file has no context. Sending stops there, the third file is
  // never sent, and the association is aborted with exit code 255.
  config.acceptedClasses = {kMR};
  StoreFixtureScp scp(config);
  const std::string mr = scratch_.Object("mr.dcm", kMR, "1.2.3.30");
  const std::string ct = scratch_.Object("ct.dcm", kCT, "1.2.3.31");
  const std::string later = scratch_.Object("mr2.dcm", kMR, "1.2.3.32");
  SendResult r = Send(scp, {mr, ct, later});
  EXPECT_EQ(r.outcome, DIMSE_NOVALIDPRESENTATIONCONTEXTID);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_THAT(r.output.err, HasSubstr("KORVANTIS: No presentation context for: (CT) 1.2.840.10008.5.1.4.1.1.2\r\n"));
  EXPECT_THAT(r.output.err, HasSubstr("SCU Failed:\r\n"));
  EXPECT_THAT(r.output.err, HasSubstr("DIMSE No valid Presentation Context ID"));
  auto assoc = scp.Associations().at(0);
  ASSERT_EQ(assoc.stores.size(), 1u);
  EXPECT_EQ(assoc.stores[0].sopInstance, "1.2.3.30");
  EXPECT_EQ(assoc.end, End::Aborted);
}

TEST_F(StoreTransferTest, UnreadableFilesReportAndLeaveTheStatusOfTheEarlierResponse) {
  StoreFixtureScp::Config config;
  // The first file's response is a warning; the text file then fails to load, so the third file is
  // never sent.
  config.statuses = {0xB000};
  StoreFixtureScp scp(config);
  const std::string good = scratch_.Object("good.dcm", kCT, "1.2.3.40");
  const std::string text = scratch_.File("notes.txt");
  std::ofstream(text) << "just text\n";
  const std::string third = scratch_.Object("third.dcm", kCT, "1.2.3.41");
  SendResult r = Send(scp, {good, text, third});
  EXPECT_TRUE(r.outcome.bad());
  EXPECT_THAT(r.output.err, HasSubstr("KORVANTIS: Bad DICOM file: " + text + ": "));
  EXPECT_THAT(r.output.err, HasSubstr("SCU Failed:"));
  // The warning of the first file's response decides: B000 -> 176.
  EXPECT_EQ(r.exitCode, 176);
  EXPECT_EQ(scp.Associations().at(0).stores.size(), 1u);

  // A directory passes an access test but cannot be loaded either.
  StoreFixtureScp scp2({});
  // File("") is the scratch directory's own path followed by a slash; with no earlier response the
  // exit code is 255.
  SendResult d = Send(scp2, {scratch_.File("")});
  EXPECT_THAT(d.output.err, HasSubstr("KORVANTIS: Bad DICOM file: "));
  EXPECT_EQ(d.exitCode, 255);
}

TEST_F(StoreTransferTest, DataSetWithoutSopInstanceIsRefusedBeforeSending) {
  StoreFixtureScp scp({});
  LoadDictionary();
  DcmDataset ds;
  ds.putAndInsertString(DCM_SOPClassUID, kCT);
  ds.putAndInsertString(DCM_PatientName, "NO^INSTANCE");
  const std::string path = scratch_.File("noinstance.dcm");
  // Saved as a bare data set, without a file meta header. It has a class but no instance UID, so
  // it is refused with DIMSE_BADDATA and nothing is sent.
  ASSERT_TRUE(ds.saveFile(path.c_str(), EXS_LittleEndianImplicit).good());
  SendResult r = Send(scp, {path});
  EXPECT_EQ(r.outcome, DIMSE_BADDATA);
  EXPECT_THAT(r.output.err, HasSubstr("KORVANTIS: No SOP Class & Instance UIDs in file: " + path + "\r\n"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(scp.Associations().at(0).stores.empty());
}

TEST_F(StoreTransferTest, PeerAbortDuringTheSecondFile) {
  StoreFixtureScp::Config config;
  // The fixture aborts at store index 1, which is the second file's request.
  config.abortAtStore = 1;
  StoreFixtureScp scp(config);
  const std::string a = scratch_.Object("a.dcm", kCT, "1.2.3.50");
  const std::string b = scratch_.Object("b.dcm", kCT, "1.2.3.51");
  TransferSettings settings;
  settings.verbose = true;
  SendResult r = Send(scp, {a, b}, settings);
  EXPECT_EQ(r.outcome, DUL_PEERABORTEDASSOCIATION);
  EXPECT_THAT(r.output.err, HasSubstr("KORVANTIS: Store Failed, file: " + b + ":\r\n"));
  EXPECT_THAT(r.output.out, HasSubstr("Peer Aborted Association"));
  // After the peer's abort the client prints no abort of its own, and the exit code is 255.
  EXPECT_THAT(r.output.all(), Not(HasSubstr("Aborting Association")));
  EXPECT_EQ(r.exitCode, 255);
}

TEST_F(StoreTransferTest, StatusDetailIsDumpedWhateverTheVerboseFlag) {
  StoreFixtureScp::Config config;
  // A failure status with a status detail; the default settings leave verbose off, yet the detail
  // is still printed on standard output.
  config.statuses = {0xA700};
  config.withStatusDetail = true;
  StoreFixtureScp scp(config);
  SendResult r = Send(scp, {scratch_.Object("a.dcm", kCT, "1.2.3.60")});
  EXPECT_THAT(r.output.out, HasSubstr("  Status Detail:\r\n\r\n# Dicom-Data-Set\r\n"));
  EXPECT_THAT(r.output.out, HasSubstr("[fixture detail]"));
  EXPECT_EQ(r.exitCode, 167);
}

TEST_F(StoreTransferTest, DefaultProposalSendsEachFileInItsOwnSyntax) {
  // The first context of a class accepts explicit VR (all it offers), the second implicit VR (the
  // peer's preference): the implicit file must skip the first context it could have used.
  StoreFixtureScp::Config config;
  config.transferSyntaxes = {kIL, kBE, kLE};
  StoreFixtureScp scp(config);
  const std::string implicitFile = scratch_.Object("il.dcm", kCT, "1.2.3.70", EXS_LittleEndianImplicit);
  const std::string explicitFile = scratch_.Object("le.dcm", kCT, "1.2.3.71", EXS_LittleEndianExplicit);
  SendResult r = Send(scp, {implicitFile, explicitFile});
  EXPECT_EQ(r.exitCode, 0);
  auto assoc = scp.Associations().at(0);
  ASSERT_EQ(assoc.stores.size(), 2u);
  // Looks up the syntax accepted for a context ID, or returns an empty string when no context has
  // that ID.
  auto acceptedSyntax = [&](int id) {
    for (const auto& c : assoc.contexts)
      if (c.id == id) return c.acceptedSyntax;
    return std::string();
  };
  EXPECT_EQ(acceptedSyntax(assoc.stores[0].presentationContextId), kIL);
  EXPECT_EQ(acceptedSyntax(assoc.stores[1].presentationContextId), kLE);
}

TEST_F(StoreTransferTest, InstanceUidWithATrailingBlankGoesWithoutIt) {
  // Some writers pad an odd-length UID with a blank; the toolkit's writer uses NUL, so the pad
  // byte of the written file is turned into a blank.
  const std::string path = scratch_.Object("padded.dcm", kCT, "1.2.3.801");
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The nine-character UID is odd in length, so the writer follows it with one NUL; the search
  // includes that NUL, which sits at at + 9.
  const size_t at = bytes.find(std::string("1.2.3.801\0", 10));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 9] = ' ';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  for (bool uidPadding : {false, true}) {
    SCOPED_TRACE(uidPadding ? "with --uid-padding" : "without --uid-padding");
    StoreFixtureScp scp({});
    TransferSettings settings;
    settings.uidPadding = uidPadding;
    SendResult r = Send(scp, {path}, settings);
    EXPECT_EQ(r.exitCode, 0) << r.output.all();
    auto assoc = scp.Associations().at(0);
    ASSERT_EQ(assoc.stores.size(), 1u);
    EXPECT_EQ(assoc.stores[0].sopInstance, "1.2.3.801");
  }
}

TEST_F(StoreTransferTest, CompressedFileThatCannotBeConvertedFailsTheStore) {
  // A JPEG baseline file (its fragment is not even a real image: nothing is decoded before the
  // conversion is refused) and a peer that accepts only explicit VR little endian for its class.
  LoadDictionary();
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, kCT);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.90");
  ds->putAndInsertUint16(DCM_Rows, 4);
  ds->putAndInsertUint16(DCM_Columns, 4);
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  // The first item is the empty offset table; the eight-byte fragment follows it.
  sequence->insert(std::make_unique<DcmPixelItem>(DcmTag(DCM_Item, EVR_OB)).release());  // empty offset table
  auto fragment = std::make_unique<DcmPixelItem>(DcmTag(DCM_Item, EVR_OB));
  const Uint8 jpegish[8] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  fragment->putUint8Array(jpegish, sizeof jpegish);
  sequence->insert(fragment.release());
  // release() hands ownership on to the toolkit objects each pointer is inserted into; the
  // unique_ptrs hold them only until then.
  pixelData->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence.release());
  ds->insert(pixelData.release(), OFTrue);
  const std::string path = scratch_.File("jpeg.dcm");
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_JPEGProcess1).good());

  StoreFixtureScp::Config config;
  // The fixture accepts only explicit little endian. With ProposalSyntax::Unset and both flags
  // false, the JPEG file must be converted, which fails: the verbose output shows the conversion
  // was attempted, and no store arrives.
  config.transferSyntaxes = {kLE};
  StoreFixtureScp scp(config);
  TransferSettings settings;
  settings.verbose = true;
  SendResult r = Send(scp, {path}, settings, StorageProposal{ProposalSyntax::Unset, false, false});
  EXPECT_THAT(r.output.out, HasSubstr("Transfer: JPEGBaseline -> LittleEndianExplicit\r\n"));
  EXPECT_THAT(r.output.err, HasSubstr("KORVANTIS: Store Failed, file: " + path + ":\r\n"));
  EXPECT_TRUE(r.outcome.bad());
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(scp.Associations().at(0).stores.empty());
}
