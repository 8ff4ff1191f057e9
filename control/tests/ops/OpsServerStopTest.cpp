// The end of the control's store server: StopStoreSCP, a repeated StartStoreSCP and ReInitialize
// raise the event of every object the server stored before it ended, on the host's thread, before
// they return; a stop that the server cannot take (it serves one association at a time, and the
// current one goes on) returns within the stop's ACSE timeout, leaves the server and its events
// running and says so, and so does StoreSCPIsRun. With the real service program, DCMTK's storescu and
// a DICOM sender of the test's own that holds its association open.
#include "control/tests/ops/OpsHost.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "platform/win/messagebox.h"
#include "service/association/stop_title.h"

namespace qops {
namespace {

using testsupport::Clock;
using testsupport::Seconds;

constexpr char kServerTitle[] = "KORVASAET";

// The store servers this test process runs: the service program's children of ours that are not
// echo runs (there is none while no member of the control runs).
size_t ServerProcesses() {
  size_t n = 0;
  for (const auto& child : testsupport::ChildrenOf(::getpid()))
    if (child.second == "QOLBENIX") ++n;
  return n;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

// A sender that keeps one association open, idle between the batches of files it is asked to store,
// until Release(): the store server is busy with it for as long as the test wants.
class HoldingSender {
 public:
  explicit HoldingSender(int port) {
    thread_ = std::thread([this, port] { Run(port); });
  }
  ~HoldingSender() {
    Release();
    thread_.join();
  }
  HoldingSender(const HoldingSender&) = delete;
  HoldingSender& operator=(const HoldingSender&) = delete;

  // Stores `files` over the association; true when each one was acknowledged with success.
  bool Send(const std::vector<std::string>& files, Seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t target = acknowledged_ + files.size();
    batch_ = files;
    batchDone_ = false;
    cv_.notify_all();
    cv_.wait_for(lock, timeout, [this] { return batchDone_ || failed_; });
    return batchDone_ && acknowledged_ == target;
  }
  // True while the association is open.
  bool Holding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      releaseAsked_ = true;
    }
    cv_.notify_all();
  }
  // Waits until the association was released; true when the server answered the release.
  bool WaitUntilReleased(Seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return released_ || failed_; });
    return released_ && releasedWell_;
  }
  std::string Error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Fail(const std::string& what, const OFCondition& cond) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    open_ = false;
    error_ = what + ": " + cond.text();
    cv_.notify_all();
  }

  // One C-STORE of `file`; true when the server answered it with success.
  static bool Store(T_ASC_Association* assoc, T_ASC_PresentationContextID presId, const std::string& file) {
    DcmFileFormat ff;
    if (presId == 0 || ff.loadFile(file.c_str()).bad()) return false;
    OFString sopInstance;
    ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    T_DIMSE_C_StoreRQ request;
    std::memset(&request, 0, sizeof request);
    request.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_CTImageStorage, sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance.c_str(), sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response;
    std::memset(&response, 0, sizeof response);
    DcmDataset* detail = nullptr;
    const OFCondition cond = DIMSE_storeUser(assoc, presId, &request, nullptr, ff.getDataset(), nullptr, nullptr,
                                             DIMSE_BLOCKING, 0, &response, &detail);
    delete detail;
    return cond.good() && response.DimseStatus == STATUS_Success;
  }

  void Run(int port) {
    T_ASC_Network* net = nullptr;
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &net);
    if (cond.bad()) return Fail("network", cond);
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    ASC_setAPTitles(params, "TESTSCU", kServerTitle, nullptr);
    const std::string peer = std::string(testsupport::kLoopback) + ":" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_CTImageStorage, syntaxes, 2);
    T_ASC_Association* assoc = nullptr;
    cond = ASC_requestAssociation(net, params, &assoc);
    if (cond.bad()) {
      if (assoc) ASC_destroyAssociation(&assoc);
      ASC_dropNetwork(&net);
      return Fail("association", cond);
    }
    const T_ASC_PresentationContextID presId = ASC_findAcceptedPresentationContextID(assoc, UID_CTImageStorage);
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = true;
    for (;;) {
      cv_.wait(lock, [this] { return releaseAsked_ || !batch_.empty(); });
      if (batch_.empty()) break;
      const std::vector<std::string> files = std::move(batch_);
      batch_.clear();
      lock.unlock();
      size_t stored = 0;
      for (const std::string& file : files) {
        if (!Store(assoc, presId, file)) break;
        ++stored;
      }
      lock.lock();
      acknowledged_ += stored;
      batchDone_ = true;
      cv_.notify_all();
    }
    lock.unlock();
    cond = ASC_releaseAssociation(assoc);
    ASC_dropNetwork(&net);
    ASC_destroyAssociation(&assoc);
    lock.lock();
    open_ = false;
    released_ = true;
    releasedWell_ = cond.good();
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> batch_;
  size_t acknowledged_ = 0;
  bool open_ = false, batchDone_ = false, failed_ = false, releaseAsked_ = false, released_ = false,
       releasedWell_ = false;
  std::string error_;
  std::thread thread_;
};

// The three members that end a running server; each one's result when the server has ended.
struct Ending {
  const char* name;
  std::function<bool(IQuillon*, int port, const std::string& dir)> call;
  bool serverRunsAfterwards;  // a new one: the repeated start
};
const Ending kEndings[] = {
    {"StopStoreSCP", [](IQuillon* q, int, const std::string&) { return StopStoreSCP(q); }, false},
    {"StartStoreSCP again",
     [](IQuillon* q, int port, const std::string& dir) { return StartStoreSCP(q, port, kServerTitle, dir); }, true},
    {"ReInitialize", [](IQuillon* q, int, const std::string&) { return ReInitialize(q); }, false},
};

class OpsServerStop : public OpsHost {};

// Objects stored and acknowledged, then the server ended at once (the host has processed no message
// in between): every event is raised before the member returns, in order, naming the stored files;
// releasing the control afterwards loses nothing.
TEST_F(OpsServerStop, EndingTheServerRightAfterAStoreRaisesEveryEventBeforeItReturns) {
  testsupport::TestIds ids;
  std::vector<std::string> uids;
  const std::vector<std::string> files = MakeFiles(NewDir("data"), ids, 5, &uids);
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const int port = testsupport::PickFreePort();
    const std::string dir = NewDir(std::string("received by ") + ending.name);
    EventSink sink;  // outlives the control, which holds it until its release
    auto q = NewQuillon();
    Connect(q.get(), sink);
    ASSERT_TRUE(StartStoreSCP(q.get(), port, kServerTitle, dir));
    std::string log;
    ASSERT_TRUE(testsupport::StoreFiles(files, port, kServerTitle, "TESTSCU", &log)) << log;
    ASSERT_EQ(sink.Count(), 0u) << "no message was processed since the start";

    EXPECT_TRUE(ending.call(q.get(), port, dir));
    const std::vector<std::string> paths = sink.Paths();
    EXPECT_EQ(paths.size(), 5u);
    for (size_t i = 0; i < std::min(paths.size(), uids.size()); ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_EQ(paths[i].compare(0, dir.size() + 1, dir + "/"), 0);
      EXPECT_NE(paths[i].find(uids[i]), std::string::npos);
      EXPECT_TRUE(testsupport::FileExists(paths[i]));
    }
    EXPECT_EQ(ServerProcesses(), ending.serverRunsAfterwards ? 1u : 0u);
    EXPECT_EQ(StoreSCPIsRun(q.get()), ending.serverRunsAfterwards);
    if (ending.serverRunsAfterwards) {
      EXPECT_TRUE(StopStoreSCP(q.get()));
    }

    q.Reset();
    win::ProcessMessagesFor(600);  // a tick of any pump left behind: nothing further arrives
    EXPECT_EQ(sink.Count(), 5u);
    EXPECT_EQ(testsupport::ListFiles(dir).size(), 5u);
    EXPECT_EQ(ServerProcesses(), 0u);
  }
}

// A sender still busy when the server is asked to end: the stop waits for its association to end,
// the server then ends, and every object the sender had acknowledged has raised its event by the
// time the member returns.
TEST_F(OpsServerStop, EndingTheServerDuringATransferWaitsForItAndRaisesEveryEvent) {
  testsupport::TestIds ids;
  const std::string data = NewDir("data");
  constexpr int kFiles = 1500;
  MakeFiles(data, ids, kFiles);
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const int port = testsupport::PickFreePort();
    const std::string dir = NewDir(std::string("received by ") + ending.name);
    EventSink sink;
    auto q = NewQuillon();
    Connect(q.get(), sink);
    // The stop waits behind the transfer for at most its ACSE timeout: a loaded machine may take
    // longer than the default 30 s over these objects, and the stop would then (rightly) fail.
    ASSERT_EQ(q->put_StoreSCPACSETimeout(600), S_OK);
    ASSERT_TRUE(StartStoreSCP(q.get(), port, kServerTitle, dir));

    testsupport::BackgroundProcess sender;
    testsupport::RunOptions env;
    env.env = testsupport::PeerEnvironment();
    ASSERT_TRUE(sender.Start({"storescu", "-v", "-aet", "TESTSCU", "-aec", kServerTitle, "+sd", testsupport::kLoopback,
                              std::to_string(port), data},
                             Scratch(std::string("storescu for ") + ending.name + ".log"), env))
        << sender.Error();
    // Without processing a message of the host: the pump raises nothing meanwhile.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !testsupport::ListFiles(dir).empty(); }, Seconds(30)));
    ASSERT_TRUE(sender.Running()) << "the transfer is still under way";

    EXPECT_TRUE(ending.call(q.get(), port, dir));
    const size_t events = sink.Count();

    ASSERT_EQ(sender.Wait(Seconds(60)), 0) << sender.Output();
    const size_t acknowledged = Count(sender.Output(), "Received Store Response (Success)");
    EXPECT_EQ(acknowledged, static_cast<size_t>(kFiles));
    EXPECT_EQ(events, acknowledged);
    EXPECT_EQ(testsupport::ListFiles(dir).size(), acknowledged);
    EXPECT_EQ(ServerProcesses(), ending.serverRunsAfterwards ? 1u : 0u);
    EXPECT_EQ(StoreSCPIsRun(q.get()), ending.serverRunsAfterwards);
    if (ending.serverRunsAfterwards) {
      EXPECT_TRUE(StopStoreSCP(q.get()));
    }
    EXPECT_EQ(sink.Count(), acknowledged);
  }
}

// The sender holds its association open past the stop's ACSE timeout: the stop cannot be taken.
// The member returns within that timeout, FALSE, without ending the server (which still serves the
// sender), with the events of everything stored so far raised; StoreSCPIsRun says the server runs,
// and a repeated start and ReInitialize leave it running too and say so. The sender stores more and lets go: the
// server takes the stop that waited in line and ends, and the next stop says so, with the events of
// the later objects raised before it returns.
TEST_F(OpsServerStop, AStopTheServerCannotTakeWithinItsTimeoutLeavesItRunningAndSaysSo) {
  testsupport::TestIds ids;
  std::vector<std::string> uids;
  const std::vector<std::string> files = MakeFiles(NewDir("data"), ids, 30, &uids);
  const std::vector<std::string> first(files.begin(), files.begin() + 20), later(files.begin() + 20, files.end());
  const int port = testsupport::PickFreePort();
  const std::string dir = NewDir("received");
  constexpr int32_t kAcseTimeout = 2;
  constexpr double kWithin = kAcseTimeout + 6.0;  // the timeout, and the runs of the program around it

  EventSink sink;
  auto q = NewQuillon();
  Connect(q.get(), sink);
  ASSERT_EQ(q->put_StoreSCPACSETimeout(kAcseTimeout), S_OK);
  ASSERT_TRUE(StartStoreSCP(q.get(), port, kServerTitle, dir));
  HoldingSender sender(port);
  ASSERT_TRUE(sender.Send(first, Seconds(60))) << sender.Error();
  ASSERT_EQ(sink.Count(), 0u);

  auto timed = [](const std::function<bool()>& call, double* seconds) {
    const auto start = Clock::now();
    const bool result = call();
    *seconds = Seconds(Clock::now() - start).count();
    return result;
  };
  double seconds = 0;
  EXPECT_FALSE(timed([&] { return StopStoreSCP(q.get()); }, &seconds));
  EXPECT_LT(seconds, kWithin);
  EXPECT_GE(seconds, kAcseTimeout - 0.5) << "the stop waited for its ACSE timeout";
  EXPECT_EQ(sink.Count(), first.size()) << "every acknowledged object has raised its event";
  EXPECT_EQ(ServerProcesses(), 1u) << "the server serves its sender on";
  EXPECT_TRUE(sender.Holding());
  EXPECT_TRUE(timed([&] { return StoreSCPIsRun(q.get()); }, &seconds));
  EXPECT_LT(seconds, kWithin);

  // The other two endings find it busy as well, leave it running and say so.
  EXPECT_FALSE(timed([&] { return ReInitialize(q.get()); }, &seconds)) << "the server still serves its sender";
  EXPECT_LT(seconds, kWithin);
  EXPECT_EQ(ServerProcesses(), 1u);
  EXPECT_FALSE(timed([&] { return StartStoreSCP(q.get(), port, kServerTitle, dir); }, &seconds))
      << "the old server still holds its port";
  EXPECT_LT(seconds, kWithin);
  EXPECT_EQ(ServerProcesses(), 1u);
  EXPECT_TRUE(StoreSCPIsRun(q.get()));
  EXPECT_TRUE(sender.Holding());
  EXPECT_EQ(sink.Count(), first.size());

  // More objects over the same association (the host processes no message meanwhile); then the sender
  // lets go, and the server answers the release, takes the stop that waited and ends.
  ASSERT_TRUE(sender.Send(later, Seconds(60))) << sender.Error();
  sender.Release();
  EXPECT_TRUE(sender.WaitUntilReleased(Seconds(30))) << sender.Error();
  EXPECT_TRUE(testsupport::WaitUntil([] { return ServerProcesses() == 0; }, Seconds(30)));
  EXPECT_EQ(sink.Count(), first.size());
  EXPECT_TRUE(StopStoreSCP(q.get())) << "the server has ended";
  const std::vector<std::string> paths = sink.Paths();
  EXPECT_FALSE(StoreSCPIsRun(q.get()));
  EXPECT_FALSE(StopStoreSCP(q.get()));
  ASSERT_EQ(paths.size(), files.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_NE(paths[i].find(uids[i]), std::string::npos) << paths[i];
  EXPECT_EQ(testsupport::ListFiles(dir).size(), files.size());
  q.Reset();
  EXPECT_EQ(sink.Count(), files.size());
}

// Another program's server on the port (DCMTK's storescp answers the stop association as any echo,
// and serves on): the probe finds it, as it finds any DICOM server there, but a stop does not end it,
// so StopStoreSCP and ReInitialize say FALSE and the probe still finds it. Once it has gone, nothing
// is left to stop: ReInitialize says TRUE. A service program of another control takes the stop and
// ends, which both say TRUE to.
TEST_F(OpsServerStop, AStopIsNoSuccessWhileAServerOfAnotherProgramStillAnswers) {
  auto other = testsupport::StartStoreScp(kServerTitle);
  ASSERT_TRUE(other->ok()) << other->Error();
  const std::string dir = NewDir("received");
  auto q = NewQuillon();
  win::MessageBoxRecorder boxes;
  EXPECT_FALSE(StartStoreSCP(q.get(), other->Port(), kServerTitle, dir)) << "the port is taken";
  EXPECT_TRUE(StoreSCPIsRun(q.get()));
  EXPECT_FALSE(StopStoreSCP(q.get()));
  EXPECT_TRUE(other->Process().Running());
  EXPECT_TRUE(StoreSCPIsRun(q.get()));
  EXPECT_FALSE(ReInitialize(q.get()));
  EXPECT_TRUE(StoreSCPIsRun(q.get()));
  EXPECT_FALSE(StopStoreSCP(q.get()));
  EXPECT_TRUE(other->Process().Running());
  other->Stop();
  EXPECT_FALSE(StoreSCPIsRun(q.get()));
  EXPECT_TRUE(ReInitialize(q.get()));
  EXPECT_EQ(boxes.Count(), 0u);

  for (const bool byReInitialize : {false, true}) {
    SCOPED_TRACE(byReInitialize ? "ReInitialize" : "StopStoreSCP");
    const int port = testsupport::PickFreePort();
    auto owner = NewQuillon();
    ASSERT_TRUE(StartStoreSCP(owner.get(), port, kServerTitle, dir));
    EXPECT_FALSE(StartStoreSCP(q.get(), port, kServerTitle, dir)) << "the port is taken";
    ASSERT_TRUE(StoreSCPIsRun(q.get()));
    EXPECT_TRUE(byReInitialize ? ReInitialize(q.get()) : StopStoreSCP(q.get()));
    EXPECT_FALSE(testsupport::PortAcceptsConnections(port));
    EXPECT_FALSE(StoreSCPIsRun(q.get()));
    EXPECT_TRUE(StopStoreSCP(owner.get())) << "the owner collects its ended server";
  }
  EXPECT_EQ(ServerProcesses(), 0u);
  EXPECT_EQ(boxes.Count(), 0u);
}

// The server ended without this control's stop (another local program sent it the stop): the next
// StopStoreSCP collects it and raises its events before it returns, with the running mark (TRUE: the
// server has ended) and without it once StoreSCPIsRun found the server gone (FALSE: nothing was marked
// as running, and no run is made).
TEST_F(OpsServerStop, AServerThatEndedByItselfHasItsEventsRaisedByTheNextStop) {
  testsupport::TestIds ids;
  const std::vector<std::string> files = MakeFiles(NewDir("data"), ids, 3);
  for (const bool probedFirst : {false, true}) {
    SCOPED_TRACE(probedFirst ? "StoreSCPIsRun first" : "marked as running");
    const int port = testsupport::PickFreePort();
    const std::string dir = NewDir(probedFirst ? "received, probed" : "received, marked");
    EventSink sink;
    auto q = NewQuillon();
    Connect(q.get(), sink);
    ASSERT_TRUE(StartStoreSCP(q.get(), port, kServerTitle, dir));
    ASSERT_TRUE(testsupport::StoreFiles(files, port, kServerTitle));
    ASSERT_TRUE(testsupport::Echo(port, kStopAETitle, kStopAETitle));
    ASSERT_TRUE(testsupport::WaitUntil([] { return ServerProcesses() == 0; }, Seconds(30)));
    if (probedFirst) {
      EXPECT_FALSE(StoreSCPIsRun(q.get()));
    }
    ASSERT_EQ(sink.Count(), 0u);

    EXPECT_EQ(StopStoreSCP(q.get()), !probedFirst);
    EXPECT_EQ(sink.Count(), files.size());
    EXPECT_FALSE(StoreSCPIsRun(q.get()));
    q.Reset();
    EXPECT_EQ(sink.Count(), files.size());
  }
}

}  // namespace
}  // namespace qops
