// The client's connection: small writes (PDU headers, command sets) wait in its buffer, a large
// write leaves at once behind them in the same order, and once a send has failed nothing more is
// read or written. While a message is on its way its reads poll before they sleep, and still read
// every byte and the end.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "buffered_transport.h"

namespace {

class ClientConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    connection_ = new BufferedConnection(fds_[0], true);
  }
  void TearDown() override {
    delete connection_;  // closes fds_[0]
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // Everything the peer end can read now, without waiting.
  std::string Arrived() {
    std::string got;
    char buf[65536];
    pollfd peer{fds_[1], POLLIN, 0};
    while (poll(&peer, 1, 0) == 1 && (peer.revents & POLLIN)) {
      const ssize_t n = ::read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  ssize_t Write(const std::string& bytes) { return connection_->write(const_cast<char*>(bytes.data()), bytes.size()); }

  int fds_[2] = {-1, -1};
  BufferedConnection* connection_ = nullptr;
};

TEST_F(ClientConnection, SmallWritesWaitLargeOnesLeaveAtOnceBehindThem) {
  const std::string header(12, 'h');
  const std::string value(16372, 'v');
  const std::string command(150, 'c');

  struct Step {
    const std::string* bytes;
    std::string expectArrived;  // what the peer can read after this write
  } steps[] = {
      {&header, ""},
      {&command, ""},
      {&value, header + command + value},  // one value: everything before it goes too
      {&header, ""},
      {&value, header + value},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(Write(*s.bytes), static_cast<ssize_t>(s.bytes->size()));
    EXPECT_EQ(Arrived(), s.expectArrived);
  }

  // What still waits goes out when the connection is asked for the peer's bytes.
  ASSERT_EQ(Write(header), 12);
  EXPECT_EQ(Arrived(), "");
  EXPECT_FALSE(connection_->networkDataAvailable(0));
  EXPECT_EQ(Arrived(), header);
}

TEST_F(ClientConnection, AValueLargerThanTheSocketHoldsGoesOutWholeAndInOrder) {
  // More than a socket pair's buffer holds: the write must go on after partial sends.
  std::string value(4 << 20, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
  const std::string header = "0123456789ab";
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < header.size() + value.size()) {
      const ssize_t n = ::read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  ASSERT_EQ(Write(header), 12);
  EXPECT_EQ(Write(value), static_cast<ssize_t>(value.size()));
  reader.join();
  EXPECT_TRUE(got == header + value) << got.size() << " bytes arrived";
}

TEST_F(ClientConnection, AfterAFailedSendNothingIsReadOrWritten) {
  ASSERT_EQ(Write(std::string(12, 'h')), 12);
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(Write(std::string(16000, 'v')), -1);
  EXPECT_EQ(Write(std::string(12, 'h')), -1);
  char buf[16];
  EXPECT_EQ(connection_->read(buf, sizeof buf), -1);
}

// The peer sends `pieces` pieces of `size` bytes, `gap` apart, and closes; the connection reads
// them with a message on its way. Returns what it read.
struct Paced {
  std::string sent, got;
  bool endSeen = false;
};
Paced ReadPaced(int pieces, size_t size, std::chrono::microseconds gap) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  Paced r;
  for (int i = 0; i < pieces; ++i)
    for (size_t j = 0; j < size; ++j) r.sent.push_back(static_cast<char>(i * 31 + j));
  std::thread peer([&] {
    for (int i = 0; i < pieces; ++i) {
      std::this_thread::sleep_for(gap);
      if (::write(fds[1], r.sent.data() + i * size, size) != static_cast<ssize_t>(size)) break;
    }
    close(fds[1]);
  });
  BufferedConnection connection(fds[0], true);
  connection.SetMessageOnItsWay(true);
  char buf[4096];
  for (;;) {
    const ssize_t n = connection.read(buf, sizeof buf);
    if (n <= 0) {
      r.endSeen = n == 0;
      break;
    }
    r.got.append(buf, static_cast<size_t>(n));
  }
  peer.join();
  return r;  // the connection closes fds[0]
}

TEST(MessageOnItsWay, EveryByteAndTheEndAreReadWhateverThePeersPace) {
  const struct {
    int pieces;
    size_t size;
    std::chrono::microseconds gap;
  } cases[] = {{200, 1000, std::chrono::microseconds(0)},
               {100, 16384, std::chrono::microseconds(20)},
               {20, 700, std::chrono::microseconds(3000)}};
  for (const auto& c : cases) {
    const Paced r = ReadPaced(c.pieces, c.size, c.gap);
    EXPECT_TRUE(r.got == r.sent) << c.pieces << " x " << c.size << ": " << r.got.size() << " of " << r.sent.size();
    EXPECT_TRUE(r.endSeen) << c.pieces << " x " << c.size;
  }
}

// A client's connection over TCP holds few unsent bytes in its socket, and a write of many times
// that still goes out whole.
TEST(ClientConnectionOverTcp, FewBytesWaitUnsentAndALargeWriteStillGoesOutWhole) {
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  close(listener);

  BufferedConnection* connection = CreateClientConnection(client);
  int unsent = 0;
  socklen_t size = sizeof unsent;
  ASSERT_EQ(getsockopt(client, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, &size), 0);
  EXPECT_EQ(unsent, 128 * 1024);

  std::string value(8 << 20, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 13);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < value.size()) {
      const ssize_t n = ::read(server, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(connection->write(value.data(), value.size()), static_cast<ssize_t>(value.size()));
  reader.join();
  EXPECT_TRUE(got == value) << got.size() << " bytes arrived";
  delete connection;  // closes the client's socket
  close(server);
}

}  // namespace
