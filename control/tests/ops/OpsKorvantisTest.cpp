// The echo, store and store-server operations with the real service program the library embeds,
// against DCMTK's tools and the run's Orthanc on loopback.
#include "control/tests/ops/OpsHost.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/win/messagebox.h"
#include "service/association/stop_title.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (its header is not installed with this compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qops {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class OpsKorvantis : public OpsHost {};

TEST_F(OpsKorvantis, TheServerRaisesOneEventPerReceivedObjectInOrderAndStops) {
  const int port = testsupport::PickFreePort();
  const std::string dir = NewDir("received");
  const std::string data = NewDir("data");
  testsupport::TestIds ids;
  std::vector<std::string> files, uids;
  for (int i = 1; i <= 4; ++i) {
    std::string uid;
    files.push_back(MakeFile(data, ids, i, &uid));
    uids.push_back(uid);
  }

  EventSink sink;  // outlives the control, which holds it until its release
  auto q = NewQuillon();
  Connect(q.get(), sink);
  ASSERT_TRUE(StartStoreSCP(q.get(), port, "KORVASAET", dir));
  EXPECT_TRUE(StoreSCPIsRun(q.get()));

  std::string log;
  ASSERT_TRUE(testsupport::StoreFiles({files[0], files[1], files[2]}, port, "KORVASAET", "TESTSCU", &log)) << log;
  // The host has processed no message since: nothing may have been raised yet.
  EXPECT_EQ(sink.Count(), 0u);
  ASSERT_TRUE(PumpUntilEvents(sink, 3));

  // The control's own store client, to its own server.
  ASSERT_TRUE(StartStoreSCU(q.get(), files[3], "127.0.0.1", port, "KORVASAET", "KORVANTIS"));
  ASSERT_TRUE(PumpUntilEvents(sink, 4));
  win::ProcessMessagesFor(600);  // one more tick of the pump: nothing further arrives
  const auto paths = sink.Paths();
  ASSERT_EQ(paths.size(), 4u);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_TRUE(StartsWith(paths[i], dir + "/"));
    EXPECT_NE(paths[i].find(uids[i]), std::string::npos);
    EXPECT_TRUE(testsupport::FileExists(paths[i]));
  }

  EXPECT_TRUE(StopStoreSCP(q.get()));
  EXPECT_FALSE(testsupport::PortAcceptsConnections(port));
  EXPECT_FALSE(StoreSCPIsRun(q.get()));
  EXPECT_FALSE(StopStoreSCP(q.get())) << "no server is marked as running any more";
}

TEST_F(OpsKorvantis, EventsReachTheHostWhileAMessageBoxOfTheControlIsOpen) {
  const int port = testsupport::PickFreePort();
  const std::string dir = NewDir("received");
  testsupport::TestIds ids;
  const std::string file = MakeFile(NewDir("data"), ids, 1);

  EventSink sink;  // outlives the control, which holds it until its release
  auto q = NewQuillon();
  Connect(q.get(), sink);
  ASSERT_TRUE(StartStoreSCP(q.get(), port, "KORVASAET", dir));
  ASSERT_TRUE(testsupport::StoreFiles({file}, port, "KORVASAET"));
  ASSERT_EQ(q->put_OCXLanguage(1), S_OK);

  // The box's modal loop goes on processing the host's messages, as a real dialog does.
  size_t eventsWhileShown = 0;
  win::MessageBoxRecorder boxes([&](const win::MessageBoxRequest&) {
    PumpUntilEvents(sink, 1);
    eventsWhileShown = sink.Count();
  });
  EXPECT_FALSE(StartStoreSCU(q.get(), Scratch("no such file.dcm"), "127.0.0.1", port, "KORVASAET", "KORVANTIS"));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Unable to start DICOM StoreSCU service!");
  EXPECT_EQ(boxes.Boxes()[0].caption, "StoreSCU Error");
  EXPECT_EQ(eventsWhileShown, 1u);

  EXPECT_TRUE(StopStoreSCP(q.get()));
}

// Holds a port on loopback and hangs up on every connection at once, counting them.
class HangUpListener {
 public:
  HangUpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int tries = 0; tries < 20 && port_ == 0; ++tries) {
      const int p = testsupport::PickFreePort();
      a.sin_port = htons(static_cast<uint16_t>(p));
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0) port_ = p;
    }
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (stopping_) {
          ::close(c);
          return;
        }
        ++connections_;
        ::close(c);
      }
    });
  }
  ~HangUpListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    testsupport::PortAcceptsConnections(port_);  // wakes a blocked accept where shutdown does not
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(OpsKorvantis, APortTakenFailsTheStartDeletesTheProgramAndLeavesTheOtherServerAlone) {
  HangUpListener other;
  ASSERT_NE(other.Port(), 0);
  const std::string dir = NewDir("received");

  auto q = NewQuillon();
  win::MessageBoxRecorder boxes;
  EXPECT_FALSE(StartStoreSCP(q.get(), other.Port(), "KORVASAET", dir));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_FALSE(testsupport::FileExists(ProgramPath()));
  // Nothing of the control visited the other program: a probe goes only to a port that this control's
  // own server holds, and a stop never to a port whose server is not this control's.
  EXPECT_EQ(other.Connections(), 0);

  // The control is usable again: the next start extracts the program anew.
  const int port = testsupport::PickFreePort();
  EXPECT_TRUE(StartStoreSCP(q.get(), port, "KORVASAET", dir));
  EXPECT_TRUE(testsupport::FileExists(ProgramPath()));
  EXPECT_TRUE(StopStoreSCP(q.get()));
}

// Another DICOM server holds the port and answers every echo: our own server cannot bind it and ends,
// so the start must fail every time, however the probe races our server's end; the other server is
// left alone.
TEST_F(OpsKorvantis, APortHeldByAnotherDicomServerNeverReadsAsStarted) {
  auto other = testsupport::StartStoreScp("KORVASAET");
  ASSERT_TRUE(other->ok()) << other->Error();
  const std::string dir = NewDir("received");
  auto q = NewQuillon();
  win::MessageBoxRecorder boxes;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(StartStoreSCP(q.get(), other->Port(), "KORVASAET", dir));
    EXPECT_FALSE(StopStoreSCP(q.get())) << "nothing is marked as running";
    EXPECT_TRUE(other->Process().Running());
    EXPECT_TRUE(testsupport::Echo(other->Port(), "ANY", "KORVASAET"));
  }
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE) << "the control lives";
  q.Reset();
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "no worker was left behind";
}

// Two controls of one host, each with its own server: every received-file event reaches the control
// whose server received the file, on that control's sink, whichever control was made last.
TEST_F(OpsKorvantis, EachControlRaisesTheEventsOfItsOwnServer) {
  const int portA = testsupport::PickFreePort(), portB = testsupport::PickFreePort();
  const std::string dirA = NewDir("received A"), dirB = NewDir("received B");
  const std::string data = NewDir("data");
  testsupport::TestIds ids;
  const std::string f1 = MakeFile(data, ids, 1), f2 = MakeFile(data, ids, 2), f3 = MakeFile(data, ids, 3);

  EventSink sinkA, sinkB;  // outlive the controls, which hold them until their release
  auto a = NewQuillon();
  Connect(a.get(), sinkA);
  ASSERT_TRUE(StartStoreSCP(a.get(), portA, "KORVASAET", dirA));
  auto b = NewQuillon();
  Connect(b.get(), sinkB);
  ASSERT_TRUE(StartStoreSCP(b.get(), portB, "KORVASAET", dirB));

  ASSERT_TRUE(testsupport::StoreFiles({f1, f2}, portB, "KORVASAET"));
  ASSERT_TRUE(testsupport::StoreFiles({f3}, portA, "KORVASAET"));
  ASSERT_TRUE(win::ProcessMessagesUntil([&] { return sinkA.Count() >= 1 && sinkB.Count() >= 2; }, 15000));
  win::ProcessMessagesFor(600);  // one more tick of both pumps: nothing further arrives
  ASSERT_EQ(sinkB.Count(), 2u);
  ASSERT_EQ(sinkA.Count(), 1u);
  for (const auto& p : sinkB.Paths()) EXPECT_TRUE(StartsWith(p, dirB + "/")) << p;
  EXPECT_TRUE(StartsWith(sinkA.Paths()[0], dirA + "/")) << sinkA.Paths()[0];

  // Lines of a released control's server are dropped, never raised on another control.
  b.Reset();
  ASSERT_TRUE(testsupport::StoreFiles({f3}, portB, "KORVASAET"));
  ASSERT_TRUE(testsupport::StoreFiles({f1}, portA, "KORVASAET"));
  ASSERT_TRUE(PumpUntilEvents(sinkA, 2));
  win::ProcessMessagesFor(600);
  ASSERT_EQ(sinkA.Count(), 2u);
  EXPECT_TRUE(StartsWith(sinkA.Paths()[1], dirA + "/")) << sinkA.Paths()[1];
  EXPECT_EQ(sinkB.Count(), 2u);

  EXPECT_TRUE(StopStoreSCP(a.get()));
  EXPECT_TRUE(testsupport::Echo(portB, kStopAETitle, kStopAETitle));
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return !testsupport::PortAcceptsConnections(portB); }, testsupport::Seconds(10)));
}

TEST_F(OpsKorvantis, ASecondStartStopsTheFirstServerAndReInitializeStopsAndDeletes) {
  const int first = testsupport::PickFreePort(), second = testsupport::PickFreePort();
  const std::string dir = NewDir("received");
  auto q = NewQuillon();
  ASSERT_TRUE(StartStoreSCP(q.get(), first, "KORVASAET", dir));
  ASSERT_TRUE(StartStoreSCP(q.get(), second, "KORVASAET", dir));
  EXPECT_FALSE(testsupport::PortAcceptsConnections(first));
  EXPECT_TRUE(testsupport::PortAcceptsConnections(second));
  // The same port again: the stop frees it before the new server binds it.
  ASSERT_TRUE(StartStoreSCP(q.get(), second, "KORVASAET", dir));

  EXPECT_TRUE(ReInitialize(q.get()));
  EXPECT_FALSE(testsupport::PortAcceptsConnections(second));
  EXPECT_FALSE(testsupport::FileExists(ProgramPath()));
  EXPECT_FALSE(StoreSCPIsRun(q.get()));
  // With nothing running, ReInitialize still succeeds.
  EXPECT_TRUE(ReInitialize(q.get()));
}

TEST_F(OpsKorvantis, ARelativeReceiveDirectoryGivesAbsolutePathsInIt) {
  const std::string base = NewDir("base");
  const std::string dir = base + "/in box";
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  testsupport::TestIds ids;
  const std::string file = MakeFile(NewDir("data"), ids, 1);
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(base.c_str()), 0);

  EventSink sink;  // outlives the control, which holds it until its release
  auto q = NewQuillon();
  Connect(q.get(), sink);
  const int port = testsupport::PickFreePort();
  const bool started = StartStoreSCP(q.get(), port, "KORVASAET", "in box/");
  EXPECT_EQ(StoreSCPDir(q.get()), "in box");
  // The file by a relative name too: the control's store client runs in another directory.
  EXPECT_EQ(::chdir(base.c_str()), 0);
  const bool sent = started && StartStoreSCU(q.get(), "../data/image1.dcm", "127.0.0.1", port, "KORVASAET", "ME");
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(started);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(PumpUntilEvents(sink, 1));
  const std::string path = sink.Paths()[0];
  EXPECT_TRUE(StartsWith(path, dir + "/")) << path;
  EXPECT_TRUE(testsupport::FileExists(path)) << path;
  EXPECT_TRUE(StopStoreSCP(q.get()));
}

// The bytes the process holds allocated (every arena of the C library's allocator; in the sanitizer
// build, its own allocator's count).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// A released control's server serves on, but nobody will take its lines: those waiting at the release
// and those it prints afterwards are dropped, not kept in the process's queue for as long as the server
// runs (for a receiver that serves for days, without end). The lines are made long (a deep receive
// folder) and the process is warmed up by a first round of the same steps, so that what would be kept
// stands far above what else the process holds on to between the two measurements.
TEST_F(OpsKorvantis, LinesOfAReleasedControlsServerAreNotKept) {
  std::string dir = NewDir("received");
  for (int i = 0; i < 10; ++i) dir += "/" + std::string(240, static_cast<char>('a' + i));
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  testsupport::TestIds ids;
  const std::vector<std::string> files = MakeFiles(NewDir("data"), ids, 24);
  const std::vector<std::string> beforeRelease(files.begin(), files.begin() + 12),
      afterRelease(files.begin() + 8, files.end());

  // One control's server: objects stored while the control lives (its pump never ran), the control
  // released, more objects stored, the server stopped and its worker ended.
  auto round = [&](const std::vector<std::string>& whileAlive, const std::vector<std::string>& afterwards) {
    const int port = testsupport::PickFreePort();
    auto q = NewQuillon();
    ASSERT_TRUE(StartStoreSCP(q.get(), port, "KORVASAET", dir));
    ASSERT_TRUE(testsupport::StoreFiles(whileAlive, port, "KORVASAET"));
    q.Reset();
    ASSERT_TRUE(testsupport::StoreFiles(afterwards, port, "KORVASAET"));
    ASSERT_TRUE(testsupport::Echo(port, kStopAETitle, kStopAETitle));
    ASSERT_TRUE(testsupport::WaitUntil([] { return LibraryCanUnloadNow() == S_OK; }, testsupport::Seconds(20)))
        << "the worker did not end";
  };
  round({files[0]}, {files[1]});
  ASSERT_FALSE(HasFatalFailure());
  const size_t before = HeapInUse();
  round(beforeRelease, afterRelease);
  ASSERT_FALSE(HasFatalFailure());
  const size_t after = HeapInUse();

  const size_t lineSize = dir.size() + ids.Uid("1.1.24").size();
  const size_t grown = after > before ? after - before : 0;
  EXPECT_LT(grown, beforeRelease.size() * lineSize / 2)
      << "grown by " << grown << " bytes, lines of " << lineSize << " bytes";
  EXPECT_EQ(testsupport::ListFiles(dir).size(), files.size());
}

// The host lets go of the control while its server runs, once from outside and once from inside its
// own event handler: nothing waits for the server, nothing runs on the freed object, and the library
// stays loaded for the worker.
TEST_F(OpsKorvantis, AReleasedControlLeavesItsServerRunningAndTheLibraryLoaded) {
  const int port = testsupport::PickFreePort();
  const std::string dir = NewDir("received");
  testsupport::TestIds ids;
  const std::string data = NewDir("data");
  const std::string file1 = MakeFile(data, ids, 1), file2 = MakeFile(data, ids, 2);

  EventSink sink;
  {
    auto q = NewQuillon();
    Connect(q.get(), sink);
    ASSERT_TRUE(StartStoreSCP(q.get(), port, "KORVASAET", dir));
    q.Reset();
  }
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE) << "a worker runs";
  CoFreeUnusedLibraries();
  ASSERT_TRUE(testsupport::StoreFiles({file1}, port, "KORVASAET"));

  // A second control, released by its own handler at the first event.
  {
    const int port2 = testsupport::PickFreePort();
    auto q2 = NewQuillon();
    IQuillon* held = q2.get();
    held->AddRef();
    q2.Reset();
    EventSink sink2;
    Connect(held, sink2);
    ASSERT_TRUE(StartStoreSCP(held, port2, "KORVASAET", dir));
    bool released = false;
    sink2.onEvent = [&](const std::string&) {
      if (!released) {
        released = true;
        held->Release();
      }
    };
    ASSERT_TRUE(testsupport::StoreFiles({file2}, port2, "KORVASAET"));
    ASSERT_TRUE(win::ProcessMessagesUntil([&] { return released; }, 15000));
    win::ProcessMessagesFor(600);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(testsupport::PortAcceptsConnections(port2));
    EXPECT_TRUE(testsupport::Echo(port2, kStopAETitle, kStopAETitle));
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return !testsupport::PortAcceptsConnections(port2); }, testsupport::Seconds(10)));
  }

  // The first server still serves; the stop association ends it.
  EXPECT_TRUE(testsupport::PortAcceptsConnections(port));
  EXPECT_TRUE(testsupport::Echo(port, kStopAETitle, kStopAETitle));
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return !testsupport::PortAcceptsConnections(port); }, testsupport::Seconds(10)));
  EXPECT_EQ(testsupport::ListFiles(dir).size(), 2u);
}

TEST_F(OpsKorvantis, EchoAnswersFromOrthancAndFailsOnAClosedPort) {
  QUILLON_REQUIRE_PEERS(peers);
  auto q = NewQuillon();
  win::MessageBoxRecorder boxes;
  EXPECT_TRUE(StartEchoSCU(q.get(), "127.0.0.1", peers.OrthancPort(), peers.OrthancAet(), "KORVASAET"));
  EXPECT_TRUE(StartEchoSCU(q.get(), "127.0.0.1", peers.OrthancPort(), "", ""));
  EXPECT_FALSE(StartEchoSCU(q.get(), "127.0.0.1", testsupport::PickFreePort(), "ANY", "KORVASAET"));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(OpsKorvantis, StoreClientSendsToOrthancAndASyntaxTheProgramRefusesFails) {
  QUILLON_REQUIRE_PEERS(peers);
  testsupport::TestIds ids;
  std::string uid;
  const std::string file = MakeFile(NewDir("data"), ids, 1, &uid);
  testsupport::OrthancClient orthanc(peers);
  auto q = NewQuillon();
  EXPECT_TRUE(StartStoreSCU(q.get(), file, "127.0.0.1", peers.OrthancPort(), peers.OrthancAet(), "KORVASAET"));
  EXPECT_EQ(orthanc.Find("Instance", {{"SOPInstanceUID", uid}}).size(), 1u);
  // Setting 7 names an option the service program does not know: it refuses the whole command line.
  ASSERT_EQ(q->put_StoreSCUTransferSyntaxes(7), S_OK);
  EXPECT_FALSE(StartStoreSCU(q.get(), file, "127.0.0.1", peers.OrthancPort(), peers.OrthancAet(), "KORVASAET"));
  orthanc.DeletePatient(ids.patientId);
}

// The checks before any run: a box of the operation's start row, FALSE, and no program extracted
// (so nothing was run).
TEST_F(OpsKorvantis, BadPortsHostsAndFilesShowTheStartRowAndRunNothing) {
  auto q = NewQuillon();
  ASSERT_EQ(q->put_OCXLanguage(1), S_OK);
  const std::string file = Scratch("file.dcm");
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  const std::string dir = NewDir("received");
  const std::string nul("\0-od", 4);  // the system would cut a value there: it runs as no other value
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* text;
  } cases[] = {
      {"echo a title holding a NUL", [&] { return StartEchoSCU(q.get(), "127.0.0.1", 1040, "A" + nul, "B"); },
       "Unable to start DICOM EchoSCU service!"},
      {"store a host holding a NUL", [&] { return StartStoreSCU(q.get(), file, "127.0.0.1" + nul, 1040, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"store a file name holding a NUL",
       [&] { return StartStoreSCU(q.get(), file + nul, "127.0.0.1", 1040, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"server a directory holding a NUL", [&] { return StartStoreSCP(q.get(), 1040, "A", dir + nul); },
       "Unable to start DICOM StoreSCP service!"},
      {"echo port 0", [&] { return StartEchoSCU(q.get(), "127.0.0.1", 0, "A", "B"); },
       "Unable to start DICOM EchoSCU service!"},
      {"echo port -1", [&] { return StartEchoSCU(q.get(), "127.0.0.1", -1, "A", "B"); },
       "Unable to start DICOM EchoSCU service!"},
      {"echo port 32768", [&] { return StartEchoSCU(q.get(), "127.0.0.1", 32768, "A", "B"); },
       "Unable to start DICOM EchoSCU service!"},
      {"echo empty host", [&] { return StartEchoSCU(q.get(), "", 1040, "A", "B"); },
       "Unable to start DICOM EchoSCU service!"},
      {"store port 0", [&] { return StartStoreSCU(q.get(), file, "127.0.0.1", 0, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"store port 32768", [&] { return StartStoreSCU(q.get(), file, "127.0.0.1", 32768, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"store empty host", [&] { return StartStoreSCU(q.get(), file, "", 1040, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"store empty file", [&] { return StartStoreSCU(q.get(), "", "127.0.0.1", 1040, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"store missing file", [&] { return StartStoreSCU(q.get(), file + ".gone", "127.0.0.1", 1040, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"store a directory", [&] { return StartStoreSCU(q.get(), dir, "127.0.0.1", 1040, "A", "B"); },
       "Unable to start DICOM StoreSCU service!"},
      {"server missing dir", [&] { return StartStoreSCP(q.get(), 1040, "A", dir + "/gone"); },
       "Unable to start DICOM StoreSCP service!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::MessageBoxRecorder boxes;
    EXPECT_FALSE(c.call());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    EXPECT_EQ(boxes.Boxes()[0].style, win::MB_OK | win::MB_ICONERROR);
    EXPECT_FALSE(testsupport::FileExists(ProgramPath()));
  }
  // Server ports out of range, and a title holding a NUL, are judged after the program is in place,
  // and start no worker.
  const int free = testsupport::PickFreePort();
  for (auto [port, title] : {std::pair<int32_t, std::string>{0, "A"}, {32768, "A"}, {40000, "A"}, {free, "A" + nul}}) {
    SCOPED_TRACE(port);
    win::MessageBoxRecorder boxes;
    EXPECT_FALSE(StartStoreSCP(q.get(), port, title, dir));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Unable to start DICOM StoreSCP service!");
    EXPECT_FALSE(testsupport::PortAcceptsConnections(free));
  }
  EXPECT_FALSE(StopStoreSCP(q.get()));
}

}  // namespace
}  // namespace qops
