// The retrieves of the real control library, created through the registry, against an archive of
// the tests' own that ends each move as the case says: the result is TRUE only for a move that
// brought everything, and what arrived before a failure stays in the receive directory.
#include "control/tests/queries/QueryHost.h"

#include <functional>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "service/tests/move_fake_archive.h"
#include "service/tests/raw_peer.h"

namespace qquery {
namespace {

// Each case gets a fresh FakeMoveArchive and a fresh control pointed at it. The test reads the
// result of the retrieve and counts the files left in that case's receive directory.
class FixtureRetrieveTest : public QueryHost {
 protected:
  // A control that moves from `archive` to its own receiver on `receivePort`.
  ComPtr<IQuillon> ControlFor(const FakeMoveArchive& archive, int receivePort, const std::string& receiveDir) {
    auto q = NewQuillon();
    EXPECT_EQ(q->put_MoveSCUIP(B("127.0.0.1").get()), S_OK);
    EXPECT_EQ(q->put_MoveSCUPort(archive.port()), S_OK);
    EXPECT_EQ(q->put_MoveSCUCalledAETitle(B("FAKE").get()), S_OK);
    // Its own title as the destination, as a host that receives the moves itself sets it.
    EXPECT_EQ(q->put_MoveSCUCallingAETitle(B(kDestination).get()), S_OK);
    // This is the same title that each test sets as the archive's knownDestination, so the archive
    // accepts the move unless a case overrides it.
    EXPECT_EQ(q->put_MoveSCUMoveDstAETitle(B(kDestination).get()), S_OK);
    // The receiver listens on the port the archive sends its sub-stores to, which is the options'
    // destinationPort.
    EXPECT_EQ(q->put_MoveSCUReceivePort(receivePort), S_OK);
    EXPECT_EQ(q->put_MoveSCUReceiveDir(B(receiveDir).get()), S_OK);
    return q;
  }

  // The unknown-destination case replaces knownDestination with "ELSEWHERE" after this title was
  // set, so the archive refuses this destination.
  static constexpr const char* kDestination = "QUILLONRCV";
};

struct Case {
  const char* what;
  std::function<void(FakeMoveArchive::Options&)> configure;
  // The result GetImage must report, and the number of files the receive directory must hold
  // afterwards.
  VARIANT_BOOL result;
  size_t files;  // left in the receive directory
};

// The order matters: the series test picks cases by index.
const Case kCases[] = {
    {"success", [](FakeMoveArchive::Options& o) { o.objects = 2; }, VARIANT_TRUE, 2},
    {"warning, every object arrived",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       // A warning final status with no failed sub-operation still counts as success.
       o.finalStatus = 0xB000;
     },
     VARIANT_TRUE, 1},
    {"warning with a failed sub-operation",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       o.finalStatus = 0xB000;
       // The same warning with one failed sub-operation turns the result FALSE, while the object
       // that did arrive stays.
       o.failedSubOperations = 1;
     },
     VARIANT_FALSE, 1},
    {"unknown move destination (0xA801)", [](FakeMoveArchive::Options& o) { o.knownDestination = "ELSEWHERE"; },
     VARIANT_FALSE, 0},
    {"0xC000 after 1 of 10 objects",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       o.finalStatus = 0xC000;
       // One object sent and nine failed gives the "1 of 10" of the case name. The one file stays.
       o.failedSubOperations = 9;
     },
     VARIANT_FALSE, 1},
    {"0xA701",
     [](FakeMoveArchive::Options& o) {
       o.objects = 0;
       o.finalStatus = 0xA701;
     },
     VARIANT_FALSE, 0},
    {"0xA702 after one object",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       o.finalStatus = 0xA702;
       o.failedSubOperations = 1;
     },
     VARIANT_FALSE, 1},
    {"A-ABORT after the request", [](FakeMoveArchive::Options& o) { o.breakAfterPendings = 0; }, VARIANT_FALSE, 0},
    {"connection closed after the request",
     [](FakeMoveArchive::Options& o) {
       // No pending response is sent before the break, and the connection is closed rather than
       // aborted.
       o.breakAfterPendings = 0;
       o.breakByClose = true;
     },
     VARIANT_FALSE, 0},
    {"A-ABORT after the first of three objects",
     [](FakeMoveArchive::Options& o) {
       o.objects = 3;
       // The break comes after one pending response, so only the first of the three objects is
       // left in the directory.
       o.breakAfterPendings = 1;
     },
     VARIANT_FALSE, 1},
    {"a pending response nested too deep",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       o.rawResponseCommandNesting = 20000;
     },
     VARIANT_FALSE, 1},
    // The archive reports success, but not everything arrived stored.
    {"the receiver refused a sub-store (0xA900)",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       o.rawDatasetOnSub = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, UID_CTImageStorage, "1.2.3.4.5.6");
     },
     VARIANT_FALSE, 1},
    {"a data set cut short, the sub-association aborted",
     [](FakeMoveArchive::Options& o) {
       o.objects = 1;
       // The one object's data set is cut short, and the expected count still leaves one file in
       // the directory.
       o.truncatedStoreOnSub = true;
     },
     VARIANT_FALSE, 1},
    {"no context for what was offered",
     [](FakeMoveArchive::Options& o) {
       // The sub-association offers only a FIND model context, so no storage context is available.
       // The archive still claims two completed, and nothing arrives.
       o.subContexts = {{UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianImplicitTransferSyntax}}};
       o.claimedCompleted = 2;
     },
     VARIANT_FALSE, 0},
    {"five claimed completed, none sent",
     [](FakeMoveArchive::Options& o) {
       o.objects = 0;
       // Claimed completions alone do not make a success: the result is FALSE and the directory is
       // empty.
       o.claimedCompleted = 5;
     },
     VARIANT_FALSE, 0},
};

TEST_F(FixtureRetrieveTest, GetImageIsTrueOnlyForAMoveThatBroughtEverything) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The case's index, found by pointer difference, gives each case its own directory; for
    // example, kCases[3] receives into "received-3".
    const std::string receiveDir = Scratch(std::string("received-") + std::to_string(&c - kCases));
    FakeMoveArchive::Options o;
    o.knownDestination = kDestination;
    // A new free port for each case keeps one case's receiver from clashing with another's.
    o.destinationPort = testsupport::PickFreePort();
    // The defaults are set first so that a case's configure can override any of them.
    c.configure(o);
    FakeMoveArchive archive(o);
    auto q = ControlFor(archive, o.destinationPort, receiveDir);
    // 42 is neither VARIANT_TRUE nor VARIANT_FALSE, so the check fails if GetImage never writes
    // the result.
    VARIANT_BOOL ok = 42;
    EXPECT_EQ(q->GetImage(B("1.2.3.4").get(), B("1.2.3.4.1").get(), B("1.2.3.4.1.1").get(), &ok), S_OK);
    EXPECT_EQ(ok, c.result);
    // The files are counted only after the archive is done, so no sub-store is still in flight.
    // Exactly one move request must have reached it.
    ASSERT_TRUE(archive.WaitDone());
    EXPECT_EQ(archive.Result().moves.size(), 1u) << archive.Result().error;
    EXPECT_EQ(testsupport::ListFiles(receiveDir).size(), c.files);
  }
}

TEST_F(FixtureRetrieveTest, GetSeriesImagesFollowsTheSameRule) {
  // The indices select success, unknown destination, 0xC000 after one object, A-ABORT after the
  // request, the refused sub-store and claims without objects.
  for (size_t index : {0, 3, 4, 7, 11, 14}) {
    const Case& c = kCases[index];
    SCOPED_TRACE(c.what);
    const std::string receiveDir = Scratch("series-" + std::to_string(index));
    FakeMoveArchive::Options o;
    o.knownDestination = kDestination;
    o.destinationPort = testsupport::PickFreePort();
    c.configure(o);
    FakeMoveArchive archive(o);
    auto q = ControlFor(archive, o.destinationPort, receiveDir);
    VARIANT_BOOL ok = 42;
    // The series retrieve always passes "CT" as its modality.
    EXPECT_EQ(q->GetSeriesImages(B("1.2.3.4").get(), B("1.2.3.4.1").get(), B("CT").get(), &ok), S_OK);
    EXPECT_EQ(ok, c.result);
    ASSERT_TRUE(archive.WaitDone());
    EXPECT_EQ(testsupport::ListFiles(receiveDir).size(), c.files);
  }
}

}  // namespace
}  // namespace qquery
