// The echo mode end to end: korvantis as a child process against Orthanc, DCMTK's storescp and
// the tests' own fixture peer, all on loopback. Checks the exact lines and exit codes, and what
// the peers themselves saw on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "fixture_peer.h"
#include "stop_title.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::kLoopback;
using testsupport::RunResult;
using Behaviour = FixturePeer::Behaviour;
using End = FixturePeer::End;

namespace {

RunResult Korvantis(std::vector<std::string> args) {
  // Prepends KORVANTIS_BIN as the executable, so callers pass only the program's own arguments.
  // Each run is bounded at 60 seconds; RunResult carries the exit code and the combined output.
  args.insert(args.begin(), KORVANTIS_BIN);
  testsupport::RunOptions options;
  options.timeout = testsupport::Seconds(60);
  return testsupport::RunProcess(args, options);
}

// Builds the command line with the DECHOSCU mode word, the peer and the port first, then any extra
// options after the positionals. For example, Echo(host, 104, {"-v"}) runs the program with
// DECHOSCU, host, "104" and "-v".
RunResult Echo(const std::string& peer, int port, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"DECHOSCU", peer, std::to_string(port)};
  args.insert(args.end(), options.begin(), options.end());
  return Korvantis(args);
}

// The verbose lines of a run whose one echo got an answer with this status text.
std::string VerboseRegex(const std::string& echoLines, const std::string& end = "Releasing Association") {
  // The result is a regular expression, not literal text, so parentheses are escaped. The Max Send
  // PDV figure varies with the peer and is matched as any number. Callers pass "Aborting
  // Association" or "Peer Aborted Association" as the closing line when the association does not
  // end in a release. Every line ends in CR LF.
  return "Requesting Association\r\n"
         "Association Accepted \\(Max Send PDV: [0-9]+\\)\r\n" +
         echoLines + end + "\r\n";
}

// What storescp -d logged of each A-ASSOCIATE-RQ: context ID -> proposed transfer syntaxes.
std::vector<std::map<int, std::vector<std::string>>> ProposedContexts(const std::string& log) {
  // Each BEGIN marker pushes a fresh map, so the result holds one entry per association request in
  // log order. Lines outside a BEGIN/END pair are ignored.
  std::vector<std::map<int, std::vector<std::string>>> requests;
  std::istringstream in(log);
  std::string line;
  bool inRequest = false, inSyntaxes = false;
  int context = 0;
  // Captures the numeric context ID from lines such as "D:   Context ID:    3 (Proposed)".
  const std::regex contextLine(R"(^D:   Context ID:\s+(\d+) \(Proposed\))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("BEGIN A-ASSOCIATE-RQ") != std::string::npos) {
      requests.emplace_back();
      inRequest = true;
    } else if (line.find("END A-ASSOCIATE-RQ") != std::string::npos) {
      inRequest = inSyntaxes = false;
    } else if (inRequest && std::regex_search(line, m, contextLine)) {
      context = std::stoi(m[1]);
      // Indexing alone creates an empty entry, so a context listed without any syntaxes still
      // counts in the map's size. This relies on inRequest being true only after a BEGIN line has
      // pushed an element.
      requests.back()[context];
      // A new context line ends the previous context's syntax list, so its syntaxes are not
      // credited to the wrong ID.
      inSyntaxes = false;
    } else if (inRequest && line.find("Proposed Transfer Syntax(es):") != std::string::npos) {
      inSyntaxes = true;
    } else if (inRequest && inSyntaxes && line.rfind("D:       ", 0) == 0) {
      requests.back()[context].push_back(line.substr(9));
    } else {
      inSyntaxes = false;
    }
  }
  return requests;
}

// Counts whole lines equal to wanted, not substrings. getline drops the '\n' but keeps any '\r',
// so wanted must match the log's line ending exactly.
size_t CountLines(const std::string& log, const std::string& wanted) {
  std::istringstream in(log);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line == wanted;
  return n;
}

// The part of a storescp -d log written after `from` (its start-up probe comes before), once the
// association that part begins with has ended.
std::string LogOfOurAssociation(testsupport::PrivateStoreScp& scp, size_t from) {
  // Polls the growing storescp output until the release line appears after the offset, giving up
  // after 10 seconds. part keeps the last snapshot the lambda took. The offset skips the start-up
  // probe's own association, so only the run under test is parsed.
  std::string part;
  testsupport::WaitUntil(
      [&] {
        part = scp.Process().Output().substr(from);
        return part.find("I: Association Release") != std::string::npos;
      },
      testsupport::Seconds(10));
  return part;
}

// Empty subclass, so TEST_F can give these tests the shared peers from SharedPeersTest through
// peers().
class EchoToRealPeers : public testsupport::SharedPeersTest {};

TEST_F(EchoToRealPeers, OrthancAnswersQuietAndVerboseRuns) {
  // A quiet echo that succeeds must print nothing at all and exit 0.
  RunResult quiet = Echo(kLoopback, peers().OrthancPort(), {"-aec", peers().OrthancAet()});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(quiet.output, "");

  // Adding -v yields exactly the request, acceptance, one echo result and release lines.
  RunResult verbose = Echo(kLoopback, peers().OrthancPort(), {"-aec", peers().OrthancAet(), "-v"});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.output;
  EXPECT_THAT(verbose.output, MatchesRegex(VerboseRegex("Echo \\[1\\], Complete \\[Status: Success\\]\r\n")));
}

TEST_F(EchoToRealPeers, StoreScpSeesOurIdentityTitlesAndOneDefaultContext) {
  // A private storescp with -d logs the full A-ASSOCIATE-RQ, which these tests parse for titles
  // and proposals.
  auto scp = testsupport::StartStoreScp("STORESCP", {"-d"});
  ASSERT_TRUE(scp->ok()) << scp->Error();
  // Output written before this point belongs to storescp's start-up; LogOfOurAssociation reads
  // only after it.
  const size_t before = scp->Process().Output().size();
  // The last --aetitle and the last --call count.
  RunResult run = Echo(kLoopback, scp->Port(), {"-aet", "FIRST", "-aec", "ONE", "-aet", "SECOND", "-aec", "TWO"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");

  const std::string log = LogOfOurAssociation(*scp, before);
  // The identity values are compared exactly as storescp reports them for the requesting side.
  EXPECT_THAT(log, HasSubstr("D: Their Implementation Class UID:    1.2.276.0.7230010.3.0.4.0.1\n"));
  EXPECT_THAT(log, HasSubstr("D: Their Implementation Version Name: ZAVROKCN_DTK_401\n"));
  EXPECT_THAT(log, HasSubstr("D: Calling Application Name:    SECOND\n"));
  EXPECT_THAT(log, HasSubstr("D: Called Application Name:     TWO\n"));
  auto requests = ProposedContexts(log);
  ASSERT_EQ(requests.size(), 1u);
  // Without proposal options there is exactly one context, ID 1, offering only implicit little
  // endian.
  EXPECT_EQ(requests[0], (std::map<int, std::vector<std::string>>{{1, {"=LittleEndianImplicit"}}}));
}

TEST_F(EchoToRealPeers, RepeatAndProposalOptionsOnOneAssociation) {
  auto scp = testsupport::StartStoreScp("STORESCP", {"-d"});
  ASSERT_TRUE(scp->ok()) << scp->Error();
  const size_t before = scp->Process().Output().size();
  // The three echoes share one association, and the proposal options ask for three contexts of
  // three syntaxes each.
  RunResult run = Echo(kLoopback, scp->Port(), {"-v", "--repeat", "3", "--propose-pc", "3", "-pts", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, MatchesRegex(VerboseRegex("Echo \\[1\\], Complete \\[Status: Success\\]\r\n"
                                                    "Echo \\[2\\], Complete \\[Status: Success\\]\r\n"
                                                    "Echo \\[3\\], Complete \\[Status: Success\\]\r\n")));

  const std::string log = LogOfOurAssociation(*scp, before);
  // One association but three echo requests, and message IDs 1, 2 and 3 each appear exactly once.
  // So IDs increase per echo and are not reused.
  EXPECT_EQ(CountLines(log, "I: Association Received"), 1u);
  EXPECT_EQ(CountLines(log, "I: Received Echo Request"), 3u);
  for (const char* id : {"1", "2", "3"})
    EXPECT_EQ(CountLines(log, std::string("D: Message ID                    : ") + id), 1u) << id;
  const std::vector<std::string> three = {"=LittleEndianImplicit", "=LittleEndianExplicit", "=BigEndianExplicit"};
  auto requests = ProposedContexts(log);
  ASSERT_EQ(requests.size(), 1u);
  // Presentation context IDs are odd, so three contexts take IDs 1, 3 and 5.
  EXPECT_EQ(requests[0], (std::map<int, std::vector<std::string>>{{1, three}, {3, three}, {5, three}}));
}

TEST_F(EchoToRealPeers, LargestProposalAndDebugDumps) {
  auto scp = testsupport::StartStoreScp("STORESCP", {"-d"});
  ASSERT_TRUE(scp->ok()) << scp->Error();
  const size_t before = scp->Process().Output().size();
  // Both values sit at their upper bounds; OptionRanges shows 129 and 31 are refused.
  RunResult run = Echo(kLoopback, scp->Port(), {"--propose-pc", "128", "--propose-ts", "30", "-d"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Our own dumps, and the toolkit's debug output.
  EXPECT_THAT(run.output, HasSubstr("Request Parameters:\r\n"));
  EXPECT_THAT(run.output, HasSubstr("Association Parameters Negotiated:\r\n"));
  // The request dump must come before the negotiated dump.
  EXPECT_LT(run.output.find("Request Parameters:"), run.output.find("Association Parameters Negotiated:"));
  EXPECT_THAT(run.output, HasSubstr("Our Implementation Version Name:   ZAVROKCN_DTK_401"));
  EXPECT_THAT(run.output, HasSubstr("Constructing Associate RQ PDU"));
  EXPECT_THAT(run.output, Not(HasSubstr("Requesting Association")));  // that one is verbose

  auto requests = ProposedContexts(LogOfOurAssociation(*scp, before));
  ASSERT_EQ(requests.size(), 1u);
  // 128 contexts with odd IDs run from 1 to 1 + 2 × 127 = 255, which the first and last keys
  // confirm.
  ASSERT_EQ(requests[0].size(), 128u);
  EXPECT_EQ(requests[0].begin()->first, 1);
  EXPECT_EQ(requests[0].rbegin()->first, 255);
  for (const auto& [id, syntaxes] : requests[0]) EXPECT_EQ(syntaxes.size(), 30u) << "context " << id;
}

// The two ways a strict archive turns the association down.
TEST_F(EchoToRealPeers, StrictOrthancRejects) {
  // A separate Orthanc started with strict options, so titles it does not know are turned down;
  // the shared instance is left as it is.
  auto orthanc = testsupport::StartOrthanc(testsupport::OrthancOptions::Strict());
  ASSERT_TRUE(orthanc->ok()) << orthanc->Error();
  struct Case {
    std::vector<std::string> titles;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"-aec", "COMMON"}, "Called AE Title Not Recognized"},
      {{"-aet", "STRANGER", "-aec", orthanc->AeTitle()}, "Calling AE Title Not Recognized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RunResult run = Echo(kLoopback, orthanc->Port(), c.titles);
    // A rejected association exits 1 and prints only the three-line rejection report, with nothing
    // from -v.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "KORVANTIS: Association Rejected:\r\n"
              "Result: Rejected Permanent, Source: Service User\r\n"
              "Reason: " +
                  c.reason + "\r\n");
  }
}

TEST(EchoClient, NothingListening) {
  // PickFreePort yields a port with no listener. The verbose line appears first, then the
  // refused-connection report, with exit code 1.
  RunResult run = Echo(kLoopback, testsupport::PickFreePort(), {"-v"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output,
            "Requesting Association\r\n"
            "KORVANTIS: Association Request Failed:\r\n"
            "0006:031c TCP Initialization Error: Connection refused\r\n");
}

// Each way an accepted association goes on, against the tests' own peer: the whole output, the
// exit code and what the peer saw. A peer that never answered is a failed run; any answer is not.
TEST(EchoClient, PeerBehaviours) {
  // Regex-escaped, because these fragments are spliced into outputRegex, which is matched with
  // std::regex_match.
  const std::string noData = "0006:0207 DIMSE No data available \\(timeout in non-blocking mode\\)\r\n";
  const std::string peerAborted = "0006:0317 Peer aborted Association \\(or never connected\\)\r\n";
  struct Case {
    const char* name;
    Behaviour behaviour;
    uint16_t status;
    std::vector<std::string> options;
    int exitCode;
    std::string outputRegex;
    std::vector<int> echoIds;
    End peerSees;
  };
  // Runs that end without any answer exit 1, while peer-sent statuses, even a failure or an
  // unknown one, exit 0. With -td 1 --repeat 2 against a silent peer, the peer sees only echo 1,
  // so the timeout stops the repeats. An empty echoIds means no echo was sent.
  const std::vector<Case> cases = {
      {"peer aborts", Behaviour::AbortOnEcho, 0, {}, 1, "KORVANTIS: Failed:\r\n" + peerAborted, {1}, End::Closed},
      {"peer aborts, verbose, no further request",
       Behaviour::AbortOnEcho,
       0,
       {"-v", "--repeat", "3"},
       1,
       VerboseRegex("Echo \\[1\\], KORVANTIS: Failed:\r\n" + peerAborted, "Peer Aborted Association"),
       {1},
       End::Closed},
      {"peer silent past the DIMSE timeout",
       Behaviour::SilentOnEcho,
       0,
       {"-td", "1", "--repeat", "2"},
       1,
       "KORVANTIS: Failed:\r\n" + noData + "KORVANTIS: SCU Failed:\r\n" + noData,
       {1},
       End::Aborted},
      {"peer drops the connection",
       Behaviour::CloseOnEcho,
       0,
       {"-v"},
       1,
       VerboseRegex("Echo \\[1\\], KORVANTIS: Failed:\r\n" + peerAborted, "Peer Aborted Association"),
       {1},
       End::Closed},
      {"peer requests release",
       Behaviour::ReleaseOnEcho,
       0,
       {"-v"},
       1,
       VerboseRegex("Echo \\[1\\], KORVANTIS: Failed:\r\n0006:0319 DUL Peer Requested Release\r\n"
                    "KORVANTIS: Protocol Error: peer requested release \\(Aborting\\)\r\n",
                    "Aborting Association"),
       {1},
       End::Aborted},
      {"non-success status",
       Behaviour::Answer,
       0xA700,
       {"-v"},
       0,
       VerboseRegex("Echo \\[1\\], Complete \\[Status: Refused: OutOfResources\\]\r\n"),
       {1},
       End::Released},
      {"unknown status, quiet", Behaviour::Answer, 0x0110, {}, 0, "", {1}, End::Released},
      {"status detail",
       Behaviour::AnswerWithDetail,
       0xB000,
       {"-v"},
       0,
       VerboseRegex("Echo \\[1\\], Complete \\[Status: Warning: CoersionOfDataElements\\]\r\n"
                    "  Status Detail \\(should never be any\\):\r\n"
                    "(.*\r\n)*.*\\(0000,0902\\) LO \\[fixture detail\\].*\r\n(.*\r\n)*"),
       {1},
       End::Released},
      {"--abort after success",
       Behaviour::Answer,
       0,
       {"-v", "--abort"},
       0,
       VerboseRegex("Echo \\[1\\], Complete \\[Status: Success\\]\r\n", "Aborting Association"),
       {1},
       End::Aborted},
      {"no context accepted",
       Behaviour::AcceptNoContext,
       0,
       {},
       1,
       // no release is sent: the peer sees the connection drop
       "KORVANTIS: No Acceptable Presentation Contexts\r\n",
       {},
       End::Aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer per case, so Associations().at(0) is this case's association. status is the
    // value the peer answers with.
    FixturePeer peer(c.behaviour, c.status);
    RunResult run = Echo(kLoopback, peer.port(), c.options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // regex_match must cover the whole output, so any extra or missing line fails the case.
    EXPECT_TRUE(std::regex_match(run.output, std::regex(c.outputRegex))) << run.output;
    // Waits until the peer has recorded the association before reading it, since the client may
    // exit before the peer finishes bookkeeping.
    ASSERT_TRUE(peer.WaitForAssociations(1));
    auto seen = peer.Associations().at(0);
    EXPECT_EQ(seen.echoMessageIds, c.echoIds);
    EXPECT_EQ(seen.end, c.peerSees);
  }
}

// A status detail prints in the dump form of every other status detail (it travels in the command
// set, so in its syntax), its peer text escaped like theirs: a line break cannot forge a line, a
// byte outside ASCII keeps the output UTF-8.
TEST(EchoClient, StatusDetailInTheSharedDumpForm) {
  struct Case {
    std::string detail;
    std::string field;
  };
  // The peer's bytes are shown in the dump's octal escapes: CR and LF become \015\012, 0xDC
  // becomes \334 and DEL becomes \177.
  const std::vector<Case> cases = {
      {"fixture detail", "[fixture detail]"},
      {"EVIL\r\nKORVANTIS: forged", "[EVIL\\015\\012KORVANTIS: forged]"},
      {"M\xdcLLER", "[M\\334LLER]"},
      {"RUB\x7fOUT", "[RUB\\177OUT]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    FixturePeer peer(Behaviour::AnswerWithDetail, 0xB000, c.detail);
    RunResult run = Echo(kLoopback, peer.port(), {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string field = c.field;
    // Pads the value field to 40 columns like the dump form. "[fixture detail]" has 16 characters
    // and gets 24 spaces.
    field.append(field.size() < 40 ? 40 - field.size() : 0, ' ');
    char tail[32];
    // The length printed is rounded up to even, with VM 1. "fixture detail" has 14 bytes and stays
    // 14, "RUB\x7fOUT" has 7 bytes and becomes 8, and "EVIL\r\nKORVANTIS: forged" has 23 bytes and
    // becomes 24.
    snprintf(tail, sizeof tail, " # %3zu,%2d ", c.detail.size() + c.detail.size() % 2, 1);
    EXPECT_EQ(run.output,
              "  Status Detail (should never be any):\r\n"
              "\r\n# Dicom-Data-Set\r\n# Used TransferSyntax: LittleEndianImplicit\r\n"
              "(0000,0902) LO " +
                  field + tail + "ErrorComment\r\n");
  }
}

// Values the toolkit would silently shorten are refused before any connection is made.
TEST(EchoClient, OverlongTitlesAndAddressesAreRefused) {
  // A live peer that would answer, so its empty association list proves the refused runs never
  // connected.
  FixturePeer peer(Behaviour::Answer);
  const std::string port = std::to_string(peer.port());
  const std::string report = "\r\nKORVANTIS: DICOM Network Service Class\r\nerror: ";
  // host64 + ":" + port has 64 characters.
  const std::string host64 = std::string(63 - port.size() - 8, 'h') + ".invalid";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"DECHOSCU", kLoopback, port, "-aet", "SEVENTEEN_CHARS_X"},
       "Invalid value for option --aetitle (more than 16 characters)"},
      {{"DECHOSCU", kLoopback, port, "-aec", std::string(kStopAETitle) + "X"},
       "Invalid value for option --call (more than 16 characters)"},
      {{"DECHOSCU", host64, port},
       "Invalid presentation address " + host64 + ":" + port + " (more than 63 characters)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult run = Korvantis(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.output, HasSubstr(report + c.error + "\r\n"));
    // The refused value must not be echoed back in the output.
    EXPECT_THAT(run.output, Not(HasSubstr(kStopAETitle)));
    EXPECT_THAT(run.output, Not(HasSubstr("Association")));
  }
  // None of the three refused runs reached the peer.
  EXPECT_TRUE(peer.Associations().empty());

  // The longest allowed forms pass the check (the address then fails to resolve).
  RunResult sixteen = Korvantis({"DECHOSCU", kLoopback, port, "-aet", "SIXTEEN_CHARS_OK"});
  EXPECT_EQ(sixteen.exitCode, 0) << sixteen.output;
  // The 16-character title reaches the peer unshortened.
  ASSERT_TRUE(peer.WaitForAssociations(1));
  EXPECT_EQ(peer.Associations().at(0).callingTitle, "SIXTEEN_CHARS_OK");
  // substr(1) drops one 'h', leaving the address at 63 characters, exactly the limit.
  RunResult address63 = Korvantis({"DECHOSCU", host64.substr(1), port});
  EXPECT_EQ(address63.exitCode, 1);
  EXPECT_THAT(address63.output, HasSubstr("KORVANTIS: Association Request Failed:\r\n"));
}

// Each value lies one step outside its range. The closed port means any value that slipped through
// would produce an Association line, which the last check rejects.
TEST(EchoClient, OptionRanges) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--repeat", "0"}, "Invalid value for option --repeat (underflow: 0)"},
      {{"--propose-pc", "129"}, "Invalid value for option --propose-pc (overflow: 129)"},
      {{"-ppc", "0"}, "Invalid value for option --propose-pc (underflow: 0)"},
      {{"--propose-ts", "31"}, "Invalid value for option --propose-ts (overflow: 31)"},
      {{"-td", "0"}, "Invalid value for option --dimse-timeout (underflow: 0)"},
      {{"-pdu", "4095"}, "Invalid value for option --max-pdu (underflow: 4095)"},
  };
  const int closedPort = testsupport::PickFreePort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult run = Echo(kLoopback, closedPort, c.options);
    EXPECT_EQ(run.exitCode, 1);
    // The range error must be the output's final line.
    EXPECT_THAT(run.output, testing::EndsWith("error: " + c.error + "\r\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("Association")));
  }
}

}  // namespace
