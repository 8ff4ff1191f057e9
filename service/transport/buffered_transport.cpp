#include "buffered_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <poll.h>
#include <time.h>

#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dul.h"
#include "output.h"
#include "write_fully.h"

namespace {

// Large enough that a 16 KB PDU is a small part of one read, small enough to stay in the cache.
constexpr size_t kBufferSize = 256 * 1024;
// The bytes a client's socket holds that are not sent yet. Writes are then mostly sent by the
// writer's own system call; a long queue is sent from the processing of the peer's
// acknowledgements, which on a loopback runs on the receiver's processor and slows a receiver that
// is the bound (five objects of 100 MB into storescp: some 5 % less of its CPU time, the send as
// much faster). Not much lower: with 32 KB, two PDUs, a blocking write now and then slept 200 to
// 650 ms before the kernel woke it, without any loss on the wire.
constexpr int kUnsentLimit = 128 * 1024;
// A write this large (a PDV's value) is not copied and held: it leaves at once, together with what
// waits before it (the PDU's header). Copying it would cost more than the system call it saves,
// and a peer that receives each PDU as it is complete works on it while the next is made.
constexpr size_t kSendAtOnce = 4096;
// How long a read polls before it sleeps while a message is on its way, and how many waits sleep at
// once after a poll that did not pay: it found nothing in that time, or another program took the
// processor from it.
constexpr long kPollNanoseconds = 100 * 1000;
constexpr int kWaitsAfterVainPoll = 64;

// A poll pays only while the peer runs on another processor: with one processor for this program,
// the peer on this machine gets it only once the poll gives it up.
bool MayUseOtherProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// The times this thread was taken off its processor for another program.
long InvoluntarySwitches() {
  rusage usage{};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : 0;
}

long NanosecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

BufferedConnection* BufferedConnectionOf(T_ASC_Association* assoc) {
  if (!assoc || !assoc->DULassociation) return nullptr;
  return dynamic_cast<BufferedConnection*>(DUL_getTransportConnection(assoc->DULassociation));
}

class BufferedTransportLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
    if (useSecureLayer) return NULL;  // no secure connections in this program
    return CreateClientConnection(openSocket);
  }
};

}  // namespace

BufferedConnection::BufferedConnection(DcmNativeSocketType socket, bool gatherWrites)
    : WatchedConnection(socket),
      in_(kBufferSize),
      out_(gatherWrites ? kBufferSize : 0),
      pollMayPay_(MayUseOtherProcessors()) {}

BufferedConnection::~BufferedConnection() { Flush(); }

ssize_t BufferedConnection::read(void* buf, size_t nbyte) {
  // Whatever we still owe the peer goes out before we wait for its answer.
  if (lost_ || !Flush()) return -1;
  if (inPos_ == inEnd_) {
    // The socket may make us wait: the user sees what the answers so far said first.
    FlushGatheredOutput();
    // A peer that filled the buffer last time is ahead of us: a poll would only cost its three
    // system calls before a read that does not wait (some 10 % of the processor time of an object
    // of 100 MB, which arrives in reads of a whole buffer).
    if (messageOnItsWay_ && !lastReadFilled_) PollShortly();
    if (nbyte >= in_.size()) {
      const ssize_t n = WatchedConnection::read(buf, nbyte);
      lastReadFilled_ = n > 0 && static_cast<size_t>(n) == nbyte;
      return n;
    }
    const ssize_t n = WatchedConnection::read(in_.data(), in_.size());
    lastReadFilled_ = n > 0 && static_cast<size_t>(n) == in_.size();
    if (n <= 0) return n;
    inPos_ = 0;
    inEnd_ = static_cast<size_t>(n);
  }
  const size_t count = std::min(nbyte, inEnd_ - inPos_);
  memcpy(buf, in_.data() + inPos_, count);
  inPos_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t BufferedConnection::write(void* buf, size_t nbyte) {
  if (out_.empty()) return DcmTCPConnection::write(buf, nbyte);
  const char* data = static_cast<const char*>(buf);
  if (lost_) return -1;
  if (nbyte >= kSendAtOnce) return SendWithPending(data, nbyte) ? static_cast<ssize_t>(nbyte) : -1;
  if (outUsed_ + nbyte > out_.size() && !Flush()) return -1;
  memcpy(out_.data() + outUsed_, data, nbyte);
  outUsed_ += nbyte;
  return static_cast<ssize_t>(nbyte);
}

void BufferedConnection::close() {
  Flush();
  DcmTCPConnection::close();
}

void BufferedConnection::closeTransportConnection() {
  Flush();
  DcmTCPConnection::closeTransportConnection();
}

OFBool BufferedConnection::networkDataAvailable(int timeout) {
  if (!Flush()) return OFTrue;  // the failure shows at the next read
  if (HasBufferedInput()) return OFTrue;
  FlushGatheredOutput();
  return WatchedConnection::networkDataAvailable(timeout);
}

void BufferedConnection::PollShortly() {
  if (!pollMayPay_) return;
  if (waitsWithoutPolling_ > 0) {
    --waitsWithoutPolling_;
    return;
  }
  // Bytes, the peer's close or an error: the read tells which.
  auto arrivedNow = [this] {
    pollfd socket{getSocket(), POLLIN, 0};
    return poll(&socket, 1, 0) != 0;
  };
  // What is there already needs no poll, nor the two looks at the switches around one.
  if (arrivedNow()) return;
  const long switches = InvoluntarySwitches();
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool arrived = false;
  do {
    arrived = arrivedNow();
  } while (!arrived && NanosecondsSince(start) < kPollNanoseconds);
  // Taken off the processor while it polled, the poll kept a program from it that wanted it, the
  // peer perhaps, whose bytes then came only because the poll was stopped: on processors that
  // every program shares, polling takes time from the others. So it sleeps for a while, as after
  // a poll in vain.
  if (!arrived || InvoluntarySwitches() != switches) waitsWithoutPolling_ = kWaitsAfterVainPoll;
}

bool BufferedConnection::SendAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = DcmTCPConnection::write(const_cast<char*>(data), size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool BufferedConnection::SendWithPending(const char* data, size_t size) {
  iovec parts[2] = {{out_.data(), outUsed_}, {const_cast<char*>(data), size}};
  const int error = WriteFully(getSocket(), parts, 2);
  outUsed_ = 0;  // a failed send is not tried again: the connection is lost
  if (error != 0) lost_ = true;
  return error == 0;
}

bool BufferedConnection::Flush() {
  if (lost_) return false;
  if (outUsed_ == 0) return true;
  const size_t size = outUsed_;
  outUsed_ = 0;  // a failed send is not tried again: the connection is lost
  if (SendAll(out_.data(), size)) return true;
  lost_ = true;
  return false;
}

BufferedConnection* CreateClientConnection(DcmNativeSocketType socket) {
  // Only a tuning: a kernel without the option sends as before.
  (void)setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLimit, sizeof kUnsentLimit);
  return new BufferedConnection(socket, true);
}

OFCondition UseBufferedTransport(T_ASC_Network* network) {
  return ASC_setTransportLayer(network, new BufferedTransportLayer, 1);
}

MessageOnItsWay::MessageOnItsWay(T_ASC_Association* assoc) : assoc_(assoc) {
  if (BufferedConnection* connection = BufferedConnectionOf(assoc_)) connection->SetMessageOnItsWay(true);
}

MessageOnItsWay::~MessageOnItsWay() {
  if (BufferedConnection* connection = BufferedConnectionOf(assoc_)) connection->SetMessageOnItsWay(false);
}

bool SendGatheredWrites(T_ASC_Association* assoc) {
  BufferedConnection* connection = BufferedConnectionOf(assoc);
  return connection ? connection->SendPending() : true;
}
