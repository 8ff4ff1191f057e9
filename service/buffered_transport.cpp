#include "service/buffered_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dul.h"
#include "service/output.h"

namespace {

// Large enough that a 16 KB PDU is a small part of one read, small enough to stay in the cache.
constexpr size_t kBufferSize = 256 * 1024;

class BufferedTransportLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
    if (useSecureLayer) return NULL;  // no secure connections in this program
    return new BufferedConnection(openSocket, true);
  }
};

}  // namespace

BufferedConnection::BufferedConnection(DcmNativeSocketType socket, bool gatherWrites)
    : WatchedConnection(socket), in_(kBufferSize), out_(gatherWrites ? kBufferSize : 0) {}

BufferedConnection::~BufferedConnection() { Flush(); }

ssize_t BufferedConnection::read(void* buf, size_t nbyte) {
  // Whatever we still owe the peer goes out before we wait for its answer.
  if (!Flush()) return -1;
  if (inPos_ == inEnd_) {
    // The socket may make us wait: the user sees what the answers so far said first.
    FlushGatheredOutput();
    if (nbyte >= in_.size()) return WatchedConnection::read(buf, nbyte);
    const ssize_t n = WatchedConnection::read(in_.data(), in_.size());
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
  if (outUsed_ + nbyte > out_.size() && !Flush()) return -1;
  if (nbyte >= out_.size()) return SendAll(data, nbyte) ? static_cast<ssize_t>(nbyte) : -1;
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
  return DcmTCPConnection::networkDataAvailable(timeout);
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

bool BufferedConnection::Flush() {
  if (outUsed_ == 0) return true;
  const size_t size = outUsed_;
  outUsed_ = 0;  // a failed send is not tried again: the connection is lost
  return SendAll(out_.data(), size);
}

OFCondition UseBufferedTransport(T_ASC_Network* network) {
  return ASC_setTransportLayer(network, new BufferedTransportLayer, 1);
}

bool SendGatheredWrites(T_ASC_Association* assoc) {
  if (!assoc || !assoc->DULassociation) return true;
  auto* connection = dynamic_cast<BufferedConnection*>(DUL_getTransportConnection(assoc->DULassociation));
  return connection ? connection->SendPending() : true;
}
