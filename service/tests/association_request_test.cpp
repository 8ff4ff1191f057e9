// Association requests the toolkit's parser cannot take, and peers the toolkit cannot answer, sent
// by the suite's raw peer to the store server and to the move client's receiver: each gets its
// answer at once (an A-ABORT or an A-ASSOCIATE-RJ) where it used to get none until the ACSE timeout,
// nothing it sends is stored, and the server that serves one association at a time serves the next
// peer. What the toolkit does take (an unknown sub-item, a long version name) is still accepted.
// Then the forked child's listening socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "stop_title.h"
#include "service/tests/move_fake_archive.h"
#include "service/tests/raw_peer.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
const char* kExplicitLittle = "1.2.840.10008.1.2.1";
const char* kImplicitLittle = "1.2.840.10008.1.2";
// Far shorter than a test's waits for an answer: a request the server did not answer ends when
// the timeout closes its connection, with no answer read.
const char* kAcseTimeout = "5";

std::string Big16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

std::string LongUid() { return "1." + std::string(70, '2'); }

std::vector<rawpeer::Context> StoreContexts() {
  return {{1, kCT, {kExplicitLittle}}, {3, "1.2.840.10008.1.1", {kImplicitLittle}}};
}

std::string Request(const std::string& userInformation) {
  return rawpeer::AssociateRequestWithUserInformation("RAWSCU", "KORVANTIS", StoreContexts(), userInformation);
}

std::string WithUserItem(uint8_t type, const std::string& value) {
  return Request(rawpeer::UserInformation(16384, rawpeer::SubItem(type, value)));
}

// A store server of the binary, on a port of its own, in `out`.
struct Server {
  TempDir out, logs;
  int port = PickFreePort();
  BackgroundProcess process;

  bool Start(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {KORVANTIS_BIN, "DSTORESCP",  "127.0.0.1", std::to_string(port),
                                     "-ta",         kAcseTimeout, "-fe",       ".dcm",
                                     "-od",         out.Path()};
    argv.insert(argv.end(), options.begin(), options.end());
    RunOptions o;
    o.env = {"TCP_NODELAY=1"};
    o.cwd = out.Path();
    if (!process.Start(argv, logs.File("server.log"), o)) return false;
    return WaitUntil([&] { return !process.Running() || Echo(port, "KORVANTIS", "TESTSCU", Seconds(2)); },
                     Seconds(15)) &&
           process.Running();
  }
  void Stop() {
    RunOptions o;
    o.env = PeerEnvironment();
    RunProcess({"echoscu", "-aet", kStopAETitle, "-aec", kStopAETitle, "127.0.0.1", std::to_string(port)}, o);
    process.Wait(Seconds(10));
    process.Stop();
  }
};

struct RequestCase {
  std::string name;
  std::string request;
  uint8_t pduType;  // 2 acknowledged, 3 rejected, 7 aborted
  uint8_t reason;   // of an abort (source 2) or a rejection (source 1); 0 for an acknowledgement
};

std::vector<RequestCase> RequestCases() {
  const std::string ct17 = "1.2.840.10008.1.1";
  std::vector<RequestCase> cases = {
      {"abstract syntax over 64 characters",
       rawpeer::AssociateRequestWithUserInformation("RAWSCU", "KORVANTIS", {{1, LongUid(), {kExplicitLittle}}},
                                                    rawpeer::UserInformation()),
       7, 6},
      {"transfer syntax over 64 characters",
       rawpeer::AssociateRequestWithUserInformation("RAWSCU", "KORVANTIS", {{1, kCT, {LongUid()}}},
                                                    rawpeer::UserInformation()),
       7, 6},
      {"application context over 64 characters",
       rawpeer::AssociateRequestWithUserInformation("RAWSCU", "KORVANTIS", StoreContexts(), rawpeer::UserInformation(),
                                                    LongUid()),
       7, 6},
      {"implementation class UID over 64 characters",
       Request(rawpeer::SubItem(0x51, std::string("\0\0\x40\0", 4)) + rawpeer::SubItem(0x52, LongUid())), 7, 6},
      {"implementation version name over 64 bytes", WithUserItem(0x55, std::string(65, 'V')), 7, 6},
      {"role selection whose UID runs past it", WithUserItem(0x54, Big16(40) + ct17 + "\1\1"), 7, 6},
      {"role selection without its roles", WithUserItem(0x54, Big16(17) + ct17 + "\1"), 7, 6},
      {"extended negotiation whose UID runs past it", WithUserItem(0x56, Big16(200) + ct17 + "\1"), 7, 6},
      {"extended negotiation without a UID length", WithUserItem(0x56, std::string(1, '\0')), 7, 6},
      {"user identity longer than its values",
       WithUserItem(0x58, std::string("\1\0", 2) + Big16(300) + "user" + Big16(0)), 7, 6},
      {"user identity without its second value", WithUserItem(0x58, std::string("\1\0", 2) + Big16(4) + "user"), 7, 6},
      {"user identity with bytes after its values",
       WithUserItem(0x58, std::string("\1\0", 2) + Big16(4) + "user" + Big16(0) + "zz"), 7, 6},
      {"user identity answer in a request", WithUserItem(0x59, Big16(4) + "abcd"), 7, 5},
      {"user information sub-item past its item",
       Request(rawpeer::SubItem(0x51, std::string("\0\0\x40\0", 4)) + std::string("\x52\0", 2) + Big16(40) + "1.2.3"),
       7, 6},
      {"no room for the fixed fields",
       std::string("\x01\0\0\0\0\x10", 6) + std::string("\0\1", 2) + std::string(14, '\0'), 7, 6},
      // The toolkit cannot send to these peers.
      {"maximum PDU length 1", Request(rawpeer::UserInformation(1)), 3, 1},
      {"maximum PDU length 7", Request(rawpeer::UserInformation(7)), 3, 1},
      {"maximum PDU length 12", Request(rawpeer::UserInformation(12)), 3, 1},
      // What the toolkit takes stays taken.
      {"maximum PDU length 0 (no limit)", Request(rawpeer::UserInformation(0)), 2, 0},
      {"maximum PDU length 14", Request(rawpeer::UserInformation(14)), 2, 0},
      {"unknown user information sub-item", WithUserItem(0x77, "xyzw"), 2, 0},
      {"implementation version name of 20 bytes", WithUserItem(0x55, std::string(20, 'V')), 2, 0},
      {"user identity of two values",
       WithUserItem(0x58, std::string("\2\0", 2) + Big16(4) + "user" + Big16(4) + "pass"), 2, 0},
      {"role selection", WithUserItem(0x54, Big16(17) + ct17 + "\1\1"), 2, 0},
  };
  return cases;
}

}  // namespace

TEST(AssociationRequests, EveryRequestIsAnsweredAtOnceAndNoneHoldsTheServer) {
  Server server;
  ASSERT_TRUE(server.Start()) << server.process.Output();
  const std::string uid = "1.2.826.0.1.3680043.9.9999.35.1";
  const std::string dataset = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, kCT, uid);
  {
    rawpeer::Session good;
    ASSERT_TRUE(good.Open(server.port, "RAWSCU", "KORVANTIS", StoreContexts()));
    ASSERT_EQ(good.Store(1, kCT, uid, dataset), std::optional<uint16_t>(0)) << server.process.Output();
    good.Release();
  }
  const std::string file = server.out.File("CT." + uid + ".dcm");
  const std::string earlier = ReadFile(file);
  ASSERT_FALSE(earlier.empty());
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    rawpeer::Session s;
    const bool acknowledged = s.OpenWith(server.port, c.request);
    EXPECT_EQ(s.answer.pduType, c.pduType) << server.process.Output();
    if (c.pduType == 0x03) {
      EXPECT_EQ(s.answer.result, 1);
    }
    if (c.pduType != 0x02) {
      EXPECT_EQ(s.answer.source, c.pduType == 0x03 ? 1 : 2);
      EXPECT_EQ(s.answer.reason, c.reason);
    }
    std::optional<uint16_t> status;
    if (acknowledged) {
      status = s.Store(1, kCT, uid, dataset);
      if (status) s.Release();
    }
    if (c.pduType == 0x02) {
      // A peer the server accepts can store, and is answered.
      EXPECT_EQ(status, std::optional<uint16_t>(0)) << server.process.Output();
    } else {
      // One it refuses stored nothing: the earlier copy is the file it was.
      struct stat after {};
      EXPECT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the earlier copy was replaced";
      EXPECT_EQ(ReadFile(file), earlier);
    }
    s.connection.Close();
    // The next peer is served.
    EXPECT_TRUE(Echo(server.port, "KORVANTIS", "TESTSCU", Seconds(20))) << server.process.Output();
    ASSERT_EQ(stat(file.c_str(), &before), 0);
  }
  const std::string output = server.process.Output();
  EXPECT_THAT(output,
              ::testing::HasSubstr("KORVANTIS: Association request with a UID longer than 64 characters, aborted"));
  EXPECT_THAT(output, ::testing::HasSubstr("KORVANTIS: Association request with a user identity answer, aborted"));
  EXPECT_TRUE(server.process.Running());
  server.Stop();
}

// The move client's receiver admits its sub-associations by the same rules.
TEST(AssociationRequests, TheMoveReceiverAnswersEverySubAssociationRequestAtOnce) {
  struct Case {
    const char* name;
    std::string request;
    int answer;  // the PDU type
  } cases[] = {
      {"maximum PDU length 7", Request(rawpeer::UserInformation(7)), 3},
      {"abstract syntax over 64 characters",
       rawpeer::AssociateRequestWithUserInformation("FAKEARCHIVE", "KORVANTIS", {{1, LongUid(), {kExplicitLittle}}},
                                                    rawpeer::UserInformation()),
       7},
      {"user identity answer in a request", WithUserItem(0x59, Big16(4) + "abcd"), 7},
      {"a good request", Request(rawpeer::UserInformation()), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int receivePort = PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    o.rawSubRequest = c.request;
    FakeMoveArchive archive(o);
    RunOptions ro;
    ro.cwd = dir.Path();
    ro.timeout = Seconds(90);
    RunResult r = RunProcess(
        {KORVANTIS_BIN, "DMOVESCU", "-ta", kAcseTimeout, "127.0.0.1", std::to_string(archive.port()), "--study", "-aec",
         "FAKE", "-k", "0008,0052=STUDY", "-k", "0020,000d=1.2.3.4", "--port", std::to_string(receivePort)},
        ro);
    ASSERT_TRUE(archive.WaitDone());
    FakeMoveArchive::Seen seen = archive.Result();
    ASSERT_EQ(seen.moves.size(), 1u) << seen.error << r.output;
    EXPECT_EQ(seen.moves[0].rawSubAnswer, c.answer) << r.output;
    EXPECT_TRUE(ListFiles(dir.Path()).empty()) << r.output;
  }
}

// With --fork the child that serves a connection lets go of the listening socket at once: a server
// started after the parent has ended takes the port while the child still serves its peer.
TEST(AssociationRequests, AForkedChildLeavesThePortToTheNextServer) {
  Server first;
  ASSERT_TRUE(first.Start({"--fork"})) << first.process.Output();
  // The child of the start-up's echo has ended once the parent has reaped it.
  ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(first.process.Pid()).empty(); }, Seconds(10)));
  rawpeer::Connection peer;
  ASSERT_TRUE(peer.Connect(first.port));
  // The child is forked once the connection is accepted, before any request has come.
  pid_t child = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& [pid, name] : ChildrenOf(first.process.Pid())) child = pid;
        return child > 0;
      },
      Seconds(10)));
  first.process.Stop();

  Server second;
  second.port = first.port;
  EXPECT_TRUE(second.Start()) << second.process.Output();
  second.Stop();

  // The child still serves its peer.
  ASSERT_TRUE(
      peer.Send(rawpeer::AssociateRequest("RAWSCU", "KORVANTIS", {{1, "1.2.840.10008.1.1", {kImplicitLittle}}})));
  uint8_t type = 0;
  std::string body;
  EXPECT_TRUE(peer.ReadPdu(type, body, Seconds(20)));
  EXPECT_EQ(type, 0x02);
  peer.Send(rawpeer::ReleaseRequest());
  peer.ReadPdu(type, body, Seconds(20));
  peer.Close();
  // The child ends by itself after its association; should it not, it is ended here (while it is
  // still the korvantis it was, not a process that took its id later).
  auto running = [child] {
    const std::string stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat.find("(korvantis)") != std::string::npos;
  };
  if (!WaitUntil([&] { return !running(); }, Seconds(20))) kill(child, SIGKILL);
}
