// The client association life cycle against the tests' own peer, in process: what goes on the
// wire (identity, titles, contexts, message IDs, release or abort) and the reports of each end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "fixture_peer.h"
#include "client_association.h"
#include "client_options.h"
#include "dimse_responses.h"
#include "echo_exchange.h"
#include "identity.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using Behaviour = FixturePeer::Behaviour;
using End = FixturePeer::End;

namespace {

// The captured standard output and standard error of one association run, kept apart so a test can
// check each stream on its own.
struct Output {
  std::string out, err;
};

class ClientAssociationTest : public ::testing::Test {
 protected:
  // Each test starts from default echo settings. The outcome test resets them again for each of
  // its cases because it runs several associations in one test.
  void SetUp() override { echo_ = EchoSettings{}; }

  // Runs the echo mode's association: open, the echoes, close. Returns Open's and Close's results.
  std::pair<bool, bool> RunEchoAssociation(uint16_t port, Output& output,
                                           std::function<OFCondition(T_ASC_Parameters*)> contexts = nullptr) {
    // The default proposal reads the fixture's `echo_` when Open calls it, so context and syntax
    // counts set before the run take effect.
    if (!contexts) contexts = [this](T_ASC_Parameters* params) { return AddEchoContexts(params, echo_); };
    // The address and port are set here on every run, so a test only chooses the peer's behaviour
    // and the client's other options.
    echo_.client.peer = "127.0.0.1";
    echo_.client.port = port;
    // Capture starts before the association exists, so everything it prints while opening, working
    // and closing lands in `output`.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool opened = false, closed = false;
    {
      // The inner scope ends the association before the streams are flushed and read, so anything
      // printed as it is destroyed is captured too.
      ClientAssociation association(echo_.client);
      opened = association.Open(contexts);
      if (opened) {
        // The echoes run only on an open association. Their outcome is handed to Close, which
        // decides from it how the association ends.
        OFCondition outcome = RunEchoRepeats(association.association(), echo_.client);
        closed = association.Close(outcome);
      }
    }
    // stdio buffers are flushed first; text still in a buffer would otherwise be missing from the
    // captured strings.
    fflush(stdout);
    fflush(stderr);
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return {opened, closed};
  }

  EchoSettings echo_;
};

TEST_F(ClientAssociationTest, ReleasedAssociationCarriesIdentityTitlesAndMessageIds) {
  FixturePeer peer(Behaviour::Answer);
  echo_.client.verbose = true;
  echo_.client.repeatCount = 3;
  echo_.client.callingAETitle = "SCU_TITLE";
  echo_.client.calledAETitle = "PEER_TITLE";
  Output output;
  auto [opened, closed] = RunEchoAssociation(peer.port(), output);
  ASSERT_TRUE(opened) << output.err;
  EXPECT_TRUE(closed) << output.err;

  // The peer records associations on its own, so the test waits until one is recorded before
  // reading it.
  ASSERT_TRUE(peer.WaitForAssociations(1));
  auto seen = peer.Associations().at(0);
  EXPECT_EQ(seen.implementationClassUID, "1.2.276.0.7230010.3.0.4.0.1");
  EXPECT_EQ(seen.implementationVersionName, "ZAVROKCN_DTK_401");
  EXPECT_EQ(seen.callingTitle, "SCU_TITLE");
  EXPECT_EQ(seen.calledTitle, "PEER_TITLE");
  ASSERT_EQ(seen.contexts.size(), 1u);
  EXPECT_EQ(seen.contexts[0].id, 1);
  EXPECT_EQ(seen.contexts[0].abstractSyntax, UID_VerificationSOPClass);
  EXPECT_EQ(seen.contexts[0].transferSyntaxes, std::vector<std::string>{"1.2.840.10008.1.2"});
  // Message IDs count up from 1, one per echo: a repeat count of 3 sends 1, 2 and 3.
  EXPECT_EQ(seen.echoMessageIds, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(seen.end, End::Released);

  // MatchesRegex must match the whole output, so any extra or reordered line fails. Every line
  // ends in CR LF.
  EXPECT_THAT(output.out, testing::MatchesRegex("Requesting Association\r\n"
                                                "Association Accepted \\(Max Send PDV: [0-9]+\\)\r\n"
                                                "Echo \\[1\\], Complete \\[Status: Success\\]\r\n"
                                                "Echo \\[2\\], Complete \\[Status: Success\\]\r\n"
                                                "Echo \\[3\\], Complete \\[Status: Success\\]\r\n"
                                                "Releasing Association\r\n"));
}

TEST_F(ClientAssociationTest, AllProposedContextsReachThePeer) {
  FixturePeer peer(Behaviour::Answer);
  // 128 contexts, each offering the first 30 transfer syntaxes of the echo list.
  echo_.presentationContextCount = 128;
  echo_.transferSyntaxCount = 30;
  Output output;
  auto [opened, closed] = RunEchoAssociation(peer.port(), output);
  ASSERT_TRUE(opened) << output.err;
  EXPECT_TRUE(closed);
  ASSERT_TRUE(peer.WaitForAssociations(1));
  auto seen = peer.Associations().at(0);
  ASSERT_EQ(seen.contexts.size(), 128u);
  std::vector<std::string> all(kEchoTransferSyntaxList, kEchoTransferSyntaxList + 30);
  for (size_t i = 0; i < seen.contexts.size(); ++i) {
    // Context IDs are odd and rise by two: the i-th is 1 + 2i, so the 128th is 255.
    EXPECT_EQ(seen.contexts[i].id, static_cast<int>(1 + 2 * i));
    EXPECT_EQ(seen.contexts[i].transferSyntaxes, all) << "context " << seen.contexts[i].id;
  }
  // These pin the order of the list: the 30th entry and the 20th.
  EXPECT_EQ(all.back(), "1.2.840.10008.1.2.4.93");
  EXPECT_EQ(all[19], "1.2.840.10008.1.2.4.66");
}

// How the association ends for each work outcome, and what the peer sees of it.
TEST_F(ClientAssociationTest, EndFollowsTheWorkOutcome) {
  // One way the work can end: the peer's behaviour, the client's flags, the reports expected on
  // each stream, and the end the peer records.
  struct Case {
    const char* name;
    Behaviour behaviour;
    bool abortFlag;
    int dimseTimeout;
    std::vector<std::string> errLines;  // in this order on standard error
    std::vector<std::string> outLines;  // in this order on standard output (verbose)
    End peerSees;
  };
  const std::vector<Case> cases = {
      {"--abort after success", Behaviour::Answer, true, 0, {}, {"Aborting Association\r\n"}, End::Aborted},
      {"peer aborts",
       Behaviour::AbortOnEcho,
       false,
       0,
       {"KORVANTIS: Failed:\r\n0006:0317 Peer aborted Association (or never connected)\r\n"},
       {"Peer Aborted Association\r\n"},
       End::Closed},
      {"peer stays silent",
       Behaviour::SilentOnEcho,
       false,
       1,
       {"KORVANTIS: Failed:\r\n0006:0207 DIMSE No data available (timeout in non-blocking mode)\r\n",
        "KORVANTIS: SCU Failed:\r\n0006:0207 DIMSE No data available (timeout in non-blocking mode)\r\n"},
       {"Aborting Association\r\n"},
       End::Aborted},
      {"peer requests release",
       Behaviour::ReleaseOnEcho,
       false,
       0,
       {"KORVANTIS: Failed:\r\n0006:0319 DUL Peer Requested Release\r\n",
        "KORVANTIS: Protocol Error: peer requested release (Aborting)\r\n"},
       {"Aborting Association\r\n"},
       End::Aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    echo_ = EchoSettings{};
    echo_.client.verbose = true;
    echo_.client.abortInsteadOfRelease = c.abortFlag;
    // A nonzero timeout switches DIMSE to non-blocking mode. A silent peer then makes the echo
    // fail after that many seconds instead of blocking forever.
    if (c.dimseTimeout) {
      echo_.client.dimseBlockMode = DIMSE_NONBLOCKING;
      echo_.client.dimseTimeout = c.dimseTimeout;
    }
    // A new peer for each case, so each one's recorded association is the first.
    FixturePeer peer(c.behaviour);
    Output output;
    auto [opened, closed] = RunEchoAssociation(peer.port(), output);
    ASSERT_TRUE(opened) << output.err;
    EXPECT_TRUE(closed) << output.err;
    // Each expected line is searched for only after the end of the previous match, so lines
    // present but out of order fail.
    size_t at = 0;
    for (const std::string& line : c.errLines) {
      size_t found = output.err.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\nin: " << output.err;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& line : c.outLines) EXPECT_THAT(output.out, HasSubstr(line));
    // No case here ends in a release. Abort is chosen either by flag or because the work failed.
    EXPECT_THAT(output.out, Not(HasSubstr("Releasing Association")));
    ASSERT_TRUE(peer.WaitForAssociations(1));
    EXPECT_EQ(peer.Associations().at(0).end, c.peerSees);
  }
}

// Every way the association is not set up: Open fails with exactly these reports.
TEST_F(ClientAssociationTest, SetUpFailuresAreReported) {
  // This proposes context ID 1 twice. The toolkit refuses the second, and its condition is what
  // the callback returns to Open.
  auto duplicateContexts = [](T_ASC_Parameters* params) {
    const char* ts[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 1);
    return ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 1);
  };
  {
    SCOPED_TRACE("nothing listens");
    Output output;
    // A freshly picked free port has no listener, so the connection is refused.
    auto [opened, closed] = RunEchoAssociation(testsupport::PickFreePort(), output);
    EXPECT_FALSE(opened);
    EXPECT_THAT(output.err, HasSubstr("KORVANTIS: Association Request Failed:\r\n"
                                      "0006:031c TCP Initialization Error: Connection refused\r\n"));
  }
  {
    SCOPED_TRACE("rejected");
    FixturePeer peer(Behaviour::Reject);
    Output output;
    auto [opened, closed] = RunEchoAssociation(peer.port(), output);
    EXPECT_FALSE(opened);
    EXPECT_THAT(output.err, HasSubstr("KORVANTIS: Association Rejected:\r\n"
                                      "Result: Rejected Permanent, Source: Service User\r\n"
                                      "Reason: Calling AE Title Not Recognized\r\n"));
  }
  {
    SCOPED_TRACE("no context accepted");
    FixturePeer peer(Behaviour::AcceptNoContext);
    Output output;
    auto [opened, closed] = RunEchoAssociation(peer.port(), output);
    EXPECT_FALSE(opened);
    EXPECT_THAT(output.err, HasSubstr("KORVANTIS: No Acceptable Presentation Contexts\r\n"));
    ASSERT_TRUE(peer.WaitForAssociations(1));
    // With no context accepted, Open gives up without sending a release.
    EXPECT_NE(peer.Associations().at(0).end, End::Released);  // no release is sent
  }
  {
    SCOPED_TRACE("context refused by the toolkit");
    FixturePeer peer(Behaviour::Answer);
    Output output;
    auto [opened, closed] = RunEchoAssociation(peer.port(), output, duplicateContexts);
    EXPECT_FALSE(opened);
    EXPECT_THAT(output.err, HasSubstr("0006:0104 ASC Duplicate presentation context ID: 1\r\n"));
    // The toolkit's refusal is printed as its condition alone, without the heading used when the
    // request to the peer fails.
    EXPECT_THAT(output.err, Not(HasSubstr("Association Request Failed")));
  }
}

// A title or address the toolkit would cut is refused before any network exists: Open prints the
// report and returns false, and the run goes on to its exit code instead of ending here.
TEST_F(ClientAssociationTest, AnOverlongTitleIsRefusedWithTheReportBeforeAnyConnection) {
  FixturePeer peer(Behaviour::Answer);
  // Seventeen characters, one over the 16 a title may have.
  echo_.client.calledAETitle = "SEVENTEEN_CHARS_X";
  Output output;
  auto [opened, closed] = RunEchoAssociation(peer.port(), output);
  EXPECT_FALSE(opened);
  // The whole of standard error must equal this: the banner, then the one error line, and nothing
  // from any network step.
  EXPECT_EQ(output.err,
            "$Quillon: KORVANTIS v4.0.1 2008-02-15$\r\n\r\nKORVANTIS: DICOM Network Service Class\r\n"
            "error: Invalid value for option --call (more than 16 characters)\r\n");
  EXPECT_EQ(output.out, "");
  // No socket was opened, so nothing can still be on its way to the peer.
  EXPECT_TRUE(peer.Associations().empty());
}

TEST(ClientAddressing, OverlongTitlesAndAddressesAreRefused) {
  // Exactly 16 characters passes, and an empty title is no problem.
  EXPECT_EQ(AETitleProblem("--aetitle", "SIXTEEN_CHARS_OK"), "");
  EXPECT_EQ(AETitleProblem("--call", "SEVENTEEN_CHARS_X"), "Invalid value for option --call (more than 16 characters)");
  EXPECT_EQ(AETitleProblem("--aetitle", ""), "");

  const std::string host59(59, 'h');  // + ":104" = 63
  EXPECT_EQ(PresentationAddressProblem(host59, 104), "");
  // With port 1040 the address is 59 + 5 = 64 characters, one over the limit.
  EXPECT_EQ(PresentationAddressProblem(host59, 1040),
            "Invalid presentation address " + host59 + ":1040 (more than 63 characters)");
}

TEST(EchoStatus, TextsOfTheResponseStatuses) {
  // Whole ranges share a text: 0xA700 and 0xA7FF both give OutOfResources, and 0xC000 and 0xCFFF
  // both give CannotUnderstand. Unknown codes print in lower-case hex without leading zeros, as
  // 0x110.
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0x0000, "Success"},
      {0xB000, "Warning: CoersionOfDataElements"},
      {0xB007, "Warning: DataSetDoesNotMatchSOPClass"},
      {0xB006, "Warning: ElementsDiscarded"},
      {0xA700, "Refused: OutOfResources"},
      {0xA7FF, "Refused: OutOfResources"},
      {0xA801, "Error: SOPClassNotSupported"},
      {0xA900, "Error: DataSetDoesNotMatchSOPClass"},
      {0xC000, "Error: CannotUnderstand"},
      {0xCFFF, "Error: CannotUnderstand"},
      {0xB001, "Unknown Status: 0xb001"},
      {0x0110, "Unknown Status: 0x110"},
      {0xFE00, "Unknown Status: 0xfe00"},
  };
  // A failing case names its status in hex, as the statuses are written above.
  for (const auto& [status, text] : cases) EXPECT_EQ(EchoStatusText(status), text) << std::hex << status;
}

}  // namespace
