// The find client's exchange against the tests' own query provider, in process: what goes on the
// wire (model, proposals, identifiers, message IDs, cancel) and the bytes printed for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dul.h"
#include "find_fixture_peer.h"
#include "client_association.h"
#include "dataset_dump.h"
#include "find_exchange.h"
#include "output.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// opened and closed hold the results of Open and Close. outcome is the last RunFindRepeats result,
// or EC_Normal when nothing ran.
struct FindRun {
  bool opened = false, closed = false;
  OFCondition outcome = EC_Normal;
  std::string out;  // standard output and error together, as the pipe sees them
};

// Inserts '\r' before every '\n', so "a\nb\n" becomes "a\r\nb\r\n". Text that already contains CR
// LF would gain a second '\r'.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Builds one expected dump line: the tag and VR, the value field padded to 40 columns, then " #
// length,VM " and the element name. For example, Line("(0010,0020) LO", "[P2]", 2, 1, "PatientID")
// gives the field plus 36 spaces, then " #   2, 1 PatientID\n".
std::string Line(const std::string& head, const std::string& field, int length, int vm, const std::string& name) {
  std::string line = head + " " + field;
  if (field.size() < 40) line.append(40 - field.size(), ' ');
  char tail[32];
  snprintf(tail, sizeof tail, " # %3d,%2d ", length, vm);
  return line + tail + name + "\n";
}

class FindClientTest : public ::testing::Test {
 protected:
  // Also called directly inside loops to reset find_ between cases, since a TEST_F body otherwise
  // shares one fixture.
  void SetUp() override {
    find_.client = ClientSettings{};
    find_.model = UID_FINDStudyRootQueryRetrieveInformationModel;
    find_.proposal = FindProposal::Uncompressed;
    find_.cancelAfter = -1;
    find_.extract = false;
    find_.queryFiles.clear();
    // Destroys the keys and constructs an empty QueryKeys in the same storage, rather than
    // assigning.
    find_.keys.~QueryKeys();
    new (&find_.keys) QueryKeys();
  }

  // Entries are "gggg,eeee" for an empty key or "gggg,eeee=value" for a key with a value.
  void Keys(const std::vector<std::string>& keys) { ParseQueryKeys(find_.keys, keys); }

  // Opens, sends the queries (files or keys alone), closes; output captured.
  FindRun Run(uint16_t port, const std::vector<std::string>& files = {}) {
    find_.client.peer = "127.0.0.1";
    find_.client.port = port;
    FindRun result;
    // Flushing first keeps output buffered before this call out of the capture.
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    // Standard error joins the captured output, unbuffered like standard output, as start-up
    // joins the two for the program.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // Keeps the real standard error so it can be restored. Meanwhile fd 2 points at fd 1, which
    // the capture has redirected.
    const int savedErr = dup(2);
    dup2(1, 2);
    {
      // The association lives in its own scope, so anything it prints while being destroyed is
      // still captured before the streams are restored.
      ClientAssociation association(find_.client);
      // Open calls back with the request parameters so the find context built from find_ is
      // proposed.
      result.opened = association.Open([this](T_ASC_Parameters* params) { return AddFindContext(params, find_); });
      if (result.opened) {
        // With no files, one run sends the keys alone. With files, each is sent in turn and the
        // loop stops at the first bad outcome, so later files are never sent.
        if (files.empty()) {
          result.outcome = RunFindRepeats(association.association(), find_, nullptr);
        } else {
          for (const std::string& f : files) {
            if (result.outcome.bad()) break;
            result.outcome = RunFindRepeats(association.association(), find_, &f);
          }
        }
        // The tests show a good outcome ends in a release and a bad one in an abort.
        result.closed = association.Close(result.outcome);
      }
    }
    fflush(stdout);
    fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    // Capture ends only after both streams are flushed and fd 2 is restored.
    result.out = testing::internal::GetCapturedStdout();
    return result;
  }

  FindSettings find_;
};

}  // namespace

TEST_F(FindClientTest, KeysAloneMakeOneRequestAndEveryPendingResponsePrintsABlock) {
  FindScript script;
  script.pending = {
      MakeIdentifier({{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_PatientName, "DOE^JOHN"}, {DCM_PatientID, ""}}),
      MakeIdentifier({{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_PatientName, "ROE^JANE M"}, {DCM_PatientID, "P2"}}),
  };
  FindFixturePeer peer(script);
  // Only the retrieve level carries a value; the other keys go out empty.
  Keys({"0008,0052=STUDY", "0010,0010", "0010,0020"});
  FindRun r = Run(peer.port());
  ASSERT_TRUE(r.opened && r.closed) << r.out;
  EXPECT_TRUE(r.outcome.good());

  const std::string header = "\n# Dicom-Data-Set\n# Used TransferSyntax: LittleEndianExplicit\n";
  // Each pending response prints its number, a dump and a "--------" separator. "STUDY" has 5
  // bytes and is shown as 6, and the empty PatientID prints as "(no value available)" with length
  // 0 and VM 0.
  const std::string expected =
      Crlf("RESPONSE: 1 (Pending)\n" + header + Line("(0008,0052) CS", "[STUDY]", 6, 1, "QueryRetrieveLevel") +
           Line("(0010,0010) PN", "[DOE^JOHN]", 8, 1, "PatientsName") +
           Line("(0010,0020) LO", "(no value available)", 0, 0, "PatientID") + "--------\n" +
           "RESPONSE: 2 (Pending)\n" + header + Line("(0008,0052) CS", "[STUDY]", 6, 1, "QueryRetrieveLevel") +
           Line("(0010,0010) PN", "[ROE^JANE M]", 10, 1, "PatientsName") +
           Line("(0010,0020) LO", "[P2]", 2, 1, "PatientID") + "--------\n");
  EXPECT_EQ(r.out, expected);

  ASSERT_TRUE(peer.WaitForAssociations(1));
  auto seen = peer.Associations();
  ASSERT_EQ(seen[0].requests.size(), 1u);
  EXPECT_EQ(seen[0].end, "released");
  EXPECT_EQ(seen[0].AbstractSyntaxes(), std::vector<std::string>{UID_FINDStudyRootQueryRetrieveInformationModel});
  const auto& req = seen[0].requests[0];
  EXPECT_EQ(req.sopClass, UID_FINDStudyRootQueryRetrieveInformationModel);
  // The peer receives the keys as given, with the unvalued ones empty.
  EXPECT_EQ(req.queryDump, "\n# Dicom-Data-Set\n# Used TransferSyntax: LittleEndianExplicit\n" +
                               Line("(0008,0052) CS", "[STUDY]", 6, 1, "QueryRetrieveLevel") +
                               Line("(0010,0010) PN", "(no value available)", 0, 0, "PatientsName") +
                               Line("(0010,0020) LO", "(no value available)", 0, 0, "PatientID"));
}

TEST_F(FindClientTest, ProposalsAndTheSyntaxOnTheDumpHeader) {
  const std::string le = UID_LittleEndianExplicitTransferSyntax, be = UID_BigEndianExplicitTransferSyntax,
                    li = UID_LittleEndianImplicitTransferSyntax;
  struct Case {
    FindProposal proposal;
    std::vector<std::string> proposed;
    const char* headerName;  // the peer takes the first proposal
  };
  // Uncompressed and Little offer explicit little endian first, Big offers explicit big endian
  // first, and Implicit offers implicit little endian alone.
  const std::vector<Case> cases = {
      {FindProposal::Uncompressed, {le, be, li}, "LittleEndianExplicit"},
      {FindProposal::Little, {le, be, li}, "LittleEndianExplicit"},
      {FindProposal::Big, {be, le, li}, "BigEndianExplicit"},
      {FindProposal::Implicit, {li}, "LittleEndianImplicit"},
  };
  for (const Case& c : cases) {
    // Resets find_ for each case, since the cases share one fixture.
    SetUp();
    FindScript script;
    script.pending = {MakeIdentifier({{DCM_PatientID, "P1"}, {DCM_StudyDate, "20240102"}})};
    FindFixturePeer peer(script);
    find_.proposal = c.proposal;
    Keys({"0010,0020", "0008,0020"});
    FindRun r = Run(peer.port());
    ASSERT_TRUE(r.closed) << r.out;
    EXPECT_THAT(r.out, HasSubstr(std::string("# Used TransferSyntax: ") + c.headerName + "\r\n"));
    EXPECT_THAT(r.out, HasSubstr(Crlf(Line("(0010,0020) LO", "[P1]", 2, 1, "PatientID"))));
    ASSERT_TRUE(peer.WaitForAssociations(1));
    // Index 0 is the one proposed find context.
    EXPECT_EQ(peer.Associations()[0].ProposedSyntaxes()[0], c.proposed) << c.headerName;
  }
}

TEST_F(FindClientTest, CancelAfterTheSecondResponse) {
  FindScript script;
  for (int i = 1; i <= 5; ++i) script.pending.push_back(MakeIdentifier({{DCM_PatientID, "P" + std::to_string(i)}}));
  // The peer stops after two responses and waits for the cancel, so the client's cancel is what
  // ends the stream.
  script.waitForCancelAfter = 2;
  FindFixturePeer peer(script);
  Keys({"0010,0020"});
  find_.cancelAfter = 2;
  // Verbose mode adds the cancel line and the final C-Find RSP line checked below.
  find_.client.verbose = true;
  FindRun r = Run(peer.port());
  ASSERT_TRUE(r.closed) << r.out;
  EXPECT_TRUE(r.outcome.good());
  EXPECT_THAT(r.out, HasSubstr("RESPONSE: 2 (Pending)\r\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("RESPONSE: 3")));
  EXPECT_THAT(r.out, HasSubstr("--------\r\nSending Cancel RQ, MsgId: 1, PresId: 1\r\n"));
  EXPECT_THAT(r.out, HasSubstr("C-Find RSP: MsgID: 1 [Status=Cancel: MatchingTerminatedDueToCancelRequest]\r\n"));
  ASSERT_TRUE(peer.WaitForAssociations(1));
  EXPECT_TRUE(peer.Associations()[0].requests[0].cancelled);

  // Without verbose the final status stands on its own line.
  SetUp();
  // The same script again, with a new peer for a new association.
  FindFixturePeer quiet(script);
  Keys({"0010,0020"});
  find_.cancelAfter = 2;
  r = Run(quiet.port());
  EXPECT_THAT(r.out, HasSubstr("--------\r\nResponse: Cancel: MatchingTerminatedDueToCancelRequest\r\n"));
}

TEST_F(FindClientTest, CancelZeroNeverCancels) {
  FindScript script;
  for (int i = 1; i <= 3; ++i) script.pending.push_back(MakeIdentifier({{DCM_PatientID, "P" + std::to_string(i)}}));
  FindFixturePeer peer(script);
  Keys({"0010,0020"});
  // Zero means no cancel at all, not a cancel before the first response.
  find_.cancelAfter = 0;
  FindRun r = Run(peer.port());
  EXPECT_THAT(r.out, HasSubstr("RESPONSE: 3 (Pending)\r\n"));
  // Here all three responses arrive and the final status, which is not a cancel or a failure,
  // prints no Response: line.
  EXPECT_THAT(r.out, Not(HasSubstr("Response:")));
  ASSERT_TRUE(peer.WaitForAssociations(1));
  EXPECT_FALSE(peer.Associations()[0].requests[0].cancelled);
}

TEST_F(FindClientTest, PeerStatusesWarningPendingFailureFinalAndDetail) {
  FindScript script;
  script.pending = {MakeIdentifier({{DCM_PatientID, "P1"}}), MakeIdentifier({{DCM_PatientID, "P2"}})};
  // The pending status prints as the warning name shown in each response header.
  script.pendingStatus = 0xFF01;
  script.finalStatus = 0xA700;
  script.finalStatusDetail = true;
  FindFixturePeer peer(script);
  Keys({"0010,0020"});
  FindRun r = Run(peer.port());
  ASSERT_TRUE(r.closed) << r.out;
  // A failure status from the peer is an answer: the exchange itself succeeded.
  EXPECT_TRUE(r.outcome.good());
  EXPECT_THAT(r.out, HasSubstr("RESPONSE: 1 (Pending: WarningUnsupportedOptionalKeys)\r\n\r\n# Dicom-Data-Set\r\n"));
  EXPECT_THAT(r.out, HasSubstr("RESPONSE: 2 (Pending: WarningUnsupportedOptionalKeys)\r\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("--------\r\nResponse: Refused: OutOfResources\r\n  Status Detail:\r\n\r\n    # Dicom-Data-Set\r\n"));
  EXPECT_THAT(r.out, HasSubstr("[fixture says no]"));
}

TEST_F(FindClientTest, ControlCharactersFromThePeerCannotForgeAResponse) {
  FindScript script;
  // A peer value with CR LF laid out to look like a new response and an element line.
  script.pending = {MakeIdentifier(
      {{DCM_PatientName, "EVIL\r\nRESPONSE: 7 (Pending)\r\n(0010,0020) LO [X]"}, {DCM_PatientID, "P1"}})};
  FindFixturePeer peer(script);
  Keys({"0010,0010", "0010,0020"});
  FindRun r = Run(peer.port());
  ASSERT_TRUE(r.closed) << r.out;
  // The leading "\n" checks that the forged text never starts a line of its own. Below, it appears
  // escaped as \015\012 inside one bracketed value.
  EXPECT_THAT(r.out, Not(HasSubstr("\nRESPONSE: 7")));
  EXPECT_THAT(r.out, Not(HasSubstr("\n(0010,0020) LO [X]")));
  EXPECT_THAT(r.out, HasSubstr("[EVIL\\015\\012RESPONSE: 7 (Pending)\\015\\012(0010,0020) LO [X]]"));
  EXPECT_THAT(r.out, HasSubstr("(0010,0020) LO [P1]"));
}

TEST_F(FindClientTest, RepeatedQueryFileWithOverridingKeys) {
  // The process ID keeps this directory apart from other test processes'.
  const auto dir = std::filesystem::temp_directory_path() / ("find-query-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "query.dcm").string();
  {
    DcmFileFormat query;
    query.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    query.getDataset()->putAndInsertString(DCM_PatientName, "FROM^FILE");
    query.getDataset()->putAndInsertString(DCM_PatientID, "FILEID");
    // Saved as explicit little endian so the verbose REQUEST dump can be checked for that syntax
    // name.
    ASSERT_TRUE(query.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
  }
  FindScript script;
  script.pending = {MakeIdentifier({{DCM_PatientID, "A"}}), MakeIdentifier({{DCM_PatientID, "B"}})};
  FindFixturePeer peer(script);
  // The keys override the file's PatientName and add StudyDate, while the file's PatientID is
  // kept.
  Keys({"0010,0010=FROM^KEY", "0008,0020"});
  find_.client.repeatCount = 3;
  find_.client.verbose = true;
  FindRun r = Run(peer.port(), {file});
  ASSERT_TRUE(r.closed) << r.out;
  // The verbose query dump names the syntax of the file the query came from.
  EXPECT_THAT(r.out, HasSubstr("REQUEST:\r\n\r\n# Dicom-Data-Set\r\n# Used TransferSyntax: LittleEndianExplicit\r\n"));

  ASSERT_TRUE(peer.WaitForAssociations(1));
  const auto requests = peer.Associations()[0].requests;
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    // The three repeats carry consecutive message IDs.
    EXPECT_EQ(requests[i].messageId, requests[0].messageId + static_cast<int>(i));
    const std::string& q = requests[i].queryDump;
    EXPECT_THAT(q, HasSubstr("[FROM^KEY]"));
    EXPECT_THAT(q, Not(HasSubstr("FROM^FILE")));
    EXPECT_THAT(q, HasSubstr("[FILEID]"));
    EXPECT_THAT(q, HasSubstr("(0008,0020) DA (no value available)"));
  }
  // Each request numbers its responses from 1.
  size_t firstBlocks = 0;
  // ++pos moves past each match so every occurrence is counted once; one "RESPONSE: 1" per request
  // makes 3.
  for (size_t pos = 0; (pos = r.out.find("RESPONSE: 1 (Pending)", pos)) != std::string::npos; ++pos) ++firstBlocks;
  EXPECT_EQ(firstBlocks, 3u);
  std::filesystem::remove_all(dir);
}

TEST_F(FindClientTest, UnloadableQueryFileStopsTheRunBeforeTheNextFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("find-bad-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string bad = (dir / "bad.dcm").string(), good = (dir / "good.dcm").string();
  // Text that does not parse as DICOM, placed ahead of a valid file that is never reached.
  FILE* f = fopen(bad.c_str(), "wb");
  fputs("this is no DICOM file", f);
  fclose(f);
  {
    DcmFileFormat query;
    query.getDataset()->putAndInsertString(DCM_PatientID, "X");
    ASSERT_TRUE(query.saveFile(good.c_str(), EXS_LittleEndianExplicit).good());
  }
  FindScript script;
  FindFixturePeer peer(script);
  FindRun r = Run(peer.port(), {bad, good});
  // The load failure is a bad outcome, so the peer sees no request and Close aborts.
  EXPECT_TRUE(r.outcome.bad());
  EXPECT_THAT(r.out, HasSubstr("KORVANTIS: Bad DICOM file: " + bad + ": "));
  EXPECT_THAT(r.out, HasSubstr("KORVANTIS: SCU Failed:\r\n"));
  ASSERT_TRUE(peer.WaitForAssociations(1));
  EXPECT_TRUE(peer.Associations()[0].requests.empty());
  EXPECT_EQ(peer.Associations()[0].end, "aborted");
  std::filesystem::remove_all(dir);
}

TEST_F(FindClientTest, BrokenExchangesAreFailures) {
  {
    FindScript script;
    script.pending = {MakeIdentifier({{DCM_PatientID, "A"}}), MakeIdentifier({{DCM_PatientID, "B"}})};
    // The peer aborts after one response. The outcome is the abort condition itself, and the
    // report dumps the query keys under UnknownTransferSyntax.
    script.abortAfter = 1;
    FindFixturePeer peer(script);
    Keys({"0010,0020"});
    FindRun r = Run(peer.port());
    EXPECT_TRUE(r.outcome == DUL_PEERABORTEDASSOCIATION) << r.outcome.text();
    EXPECT_THAT(r.out, HasSubstr("RESPONSE: 1 (Pending)"));
    EXPECT_THAT(r.out, HasSubstr("KORVANTIS: Find Failed, query keys:\r\n\r\n# Dicom-Data-Set\r\n"
                                 "# Used TransferSyntax: UnknownTransferSyntax\r\n(0010,0020) LO"));
  }
  {
    SetUp();
    FindScript script;
    script.silentAfterRequest = true;
    FindFixturePeer peer(script);
    Keys({"0010,0020"});
    // A non-blocking one-second DIMSE timeout against a peer that never answers yields the
    // 0006:0207 condition.
    find_.client.dimseBlockMode = DIMSE_NONBLOCKING;
    find_.client.dimseTimeout = 1;
    FindRun r = Run(peer.port());
    EXPECT_TRUE(r.outcome.bad());
    EXPECT_THAT(r.out, HasSubstr("KORVANTIS: Find Failed, query keys:"));
    EXPECT_THAT(r.out, HasSubstr("0006:0207 DIMSE No data available (timeout in non-blocking mode)\r\n"));
    EXPECT_THAT(r.out, HasSubstr("KORVANTIS: SCU Failed:\r\n"));
  }
}

TEST_F(FindClientTest, ExtractWritesEachResponseWithOurIdentity) {
  const auto dir = std::filesystem::temp_directory_path() / ("find-extract-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto previous = std::filesystem::current_path();
  // Responses are extracted into the current directory, so it is switched to the temporary one.
  std::filesystem::current_path(dir);

  FindScript script;
  script.pending = {MakeIdentifier({{DCM_PatientID, "A"}}), MakeIdentifier({{DCM_PatientID, "B"}})};
  // The peer accepts only implicit little endian, so responses arrive in that syntax and the files
  // keep it.
  script.acceptSyntaxes = {UID_LittleEndianImplicitTransferSyntax};
  FindFixturePeer peer(script);
  Keys({"0010,0020"});
  find_.extract = true;
  FindRun r = Run(peer.port());
  // Restored before any ASSERT can return early and leave the process in the temporary directory.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(r.closed) << r.out;

  const char* expectedIds[] = {"A", "B"};
  for (int i = 1; i <= 2; ++i) {
    char name[32];
    // Files are numbered from 1 with four digits, such as rsp0001.dcm.
    snprintf(name, sizeof name, "rsp%04d.dcm", i);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile((dir / name).c_str()).good()) << name;
    OFString id, version, syntax;
    file.getDataset()->findAndGetOFString(DCM_PatientID, id);
    file.getMetaInfo()->findAndGetOFString(DCM_ImplementationVersionName, version);
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    EXPECT_EQ(id, expectedIds[i - 1]);
    EXPECT_EQ(version, "ZAVROKCN_DTK_401");
    EXPECT_EQ(syntax, UID_LittleEndianImplicitTransferSyntax);  // as the response arrived
  }
  // Exactly one file per pending response.
  EXPECT_FALSE(std::filesystem::exists(dir / "rsp0003.dcm"));
  std::filesystem::remove_all(dir);
}

TEST_F(FindClientTest, IrregularIdentifiersAreReportedBeforeTheirBlock) {
  ConfigureToolkitLog();  // the program's toolkit lines (their CR LF comes with its streams)
  // On the wire: (0010,0020) P1, then (0010,0020) again, then (0008,0010) after the patient group.
  auto identifier = MakeIdentifier({{DCM_PatientID, "P1"}, {DCM_PatientOrientation, "A"}, {DCM_StudyID, "S1"}});
  DcmElement* el = nullptr;
  ASSERT_TRUE(identifier->findAndGetElement(DCM_PatientOrientation, el).good());
  // Only the group changes: (0020,0020) becomes (0010,0020), duplicating PatientID, and
  // (0020,0010) becomes (0008,0010).
  el->setGTag(0x0010);
  ASSERT_TRUE(identifier->findAndGetElement(DCM_StudyID, el).good());
  el->setGTag(0x0008);
  FindScript script;
  script.pending = {identifier};
  FindFixturePeer peer(script);
  Keys({"0010,0020"});
  FindRun r = Run(peer.port());
  ASSERT_TRUE(r.closed) << r.out;
  // Both warnings come from the toolkit while it reads the identifier.
  EXPECT_THAT(r.out, HasSubstr("DcmItem: Element (0010,0020) found twice in one dataset/item, ignoring second entry"));
  EXPECT_THAT(r.out, HasSubstr("DcmItem: Dataset not in ascending tag order, at element (0008,0010)"));
  const size_t block = r.out.find("RESPONSE: 1 (Pending)\r\n");
  ASSERT_NE(block, std::string::npos);
  // The warning is printed before the block it concerns.
  EXPECT_LT(r.out.find("found twice"), block);
  // In tag order, the first of the two values kept.
  EXPECT_THAT(r.out.substr(block), HasSubstr("# Used TransferSyntax: LittleEndianExplicit\r\n(0008,0010) SH [S1]"));
  EXPECT_THAT(r.out.substr(block), HasSubstr("(0010,0020) LO [P1]"));
  EXPECT_THAT(r.out.substr(block), Not(HasSubstr("[A]")));
}

// A status detail is the peer's text about the final status, never a match: it prints under its
// heading with every line of its dump indented, so that no line of it can pass for an element line
// of the last response or for a response header, whatever elements the peer put into it.
TEST_F(FindClientTest, TheFinalStatusDetailPrintsIndentedBelowItsHeading) {
  FindScript script;
  script.pending = {MakeIdentifier({{DCM_PatientID, "P1"}})};
  script.finalStatus = 0xA700;
  script.finalStatusDetail = true;
  // Elements added to the detail that look like match keys, including one that was queried.
  script.finalStatusDetailExtra = {
      {DCM_PatientName, "FORGED^BY^STATUSDETAIL"}, {DCM_PatientSex, "F"}, {DCM_StudyDate, "19990101"}};
  FindFixturePeer peer(script);
  Keys({"0010,0020", "0010,0010"});
  FindRun r = Run(peer.port());
  ASSERT_TRUE(r.closed) << r.out;
  const std::string indent = "    ";
  // The detail dump is in tag order with ErrorComment first. "fixture says no" has 15 bytes and is
  // shown as 16, "F" becomes 2, and every line carries the four-space indent.
  const std::string tail = Crlf("--------\nResponse: Refused: OutOfResources\n  Status Detail:\n\n" + indent +
                                "# Dicom-Data-Set\n" + indent + "# Used TransferSyntax: LittleEndianImplicit\n" +
                                indent + Line("(0000,0902) LO", "[fixture says no]", 16, 1, "ErrorComment") + indent +
                                Line("(0008,0020) DA", "[19990101]", 8, 1, "StudyDate") + indent +
                                Line("(0010,0010) PN", "[FORGED^BY^STATUSDETAIL]", 22, 1, "PatientsName") + indent +
                                Line("(0010,0040) CS", "[F]", 2, 1, "PatientsSex"));
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  // The tail must be the very end of the output, so nothing is printed after the detail.
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // Nothing after the last response's separator starts like an element line or a header.
  std::istringstream after(r.out.substr(r.out.rfind("--------")));
  for (std::string line; std::getline(after, line);) {
    // rfind(prefix, 0) == 0 is a starts-with test; no line may begin like an element line or a
    // response header.
    EXPECT_NE(line.rfind("(", 0), 0u) << line;
    EXPECT_NE(line.rfind("RESPONSE", 0), 0u) << line;
  }
}
