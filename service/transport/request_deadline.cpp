/*
 * Bounds how long an accepted connection may take to deliver its association request. The
 * transport layer gives each connection it creates a deadline counted from that moment. The
 * connection's read and wait-for-data calls then poll the socket for no longer than the time left,
 * while input already buffered passes without a wait. LiftRequestDeadline disarms the connection
 * once the request is in, and both calls then behave as the buffered connection does. In a forked
 * child, creating the connection also closes the listening socket that the child inherited.
 */
#include "request_deadline.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/dulstruc.h"

DeadlineConnection::DeadlineConnection(DcmNativeSocketType socket, std::chrono::steady_clock::time_point deadline)
    : BufferedConnection(socket, true), deadline_(deadline) {}

// Returns -1 to say that no deadline applies. A deadline that has passed is clamped to 0 rather
// than a negative count, so read can test for 0.
int DeadlineConnection::RemainingMs() const {
  if (!armed_) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

ssize_t DeadlineConnection::read(void* buffer, size_t length) {
  // Bytes already read from the socket need no wait.
  while (armed_ && !HasBufferedInput()) {
    const int left = RemainingMs();
    // Past the deadline the call fails as a timed-out socket read does: -1 with errno ETIMEDOUT.
    if (left == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd p{getSocket(), POLLIN, 0};
    // Waits at most the time left. A timeout (0) loops back, finds left == 0 and fails; EINTR
    // retries.
    const int n = poll(&p, 1, left);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return -1;
  }
  return BufferedConnection::read(buffer, length);
}

OFBool DeadlineConnection::networkDataAvailable(int timeout) {
  const int left = RemainingMs();
  if (left < 0 || HasBufferedInput()) return BufferedConnection::networkDataAvailable(timeout);
  // Waits for the peer (the drop after a failed request waits for it to close) end at the
  // deadline too.
  pollfd p{getSocket(), POLLIN, 0};
  // Converts seconds to milliseconds in long before taking the smaller wait. For example, a
  // timeout of 30 with 5000 ms left polls for 5000 ms.
  const long wanted = static_cast<long>(timeout) * 1000;
  const int n = poll(&p, 1, static_cast<int>(wanted < left ? wanted : left));
  return n > 0 ? OFTrue : OFFalse;
}

DcmTransportConnection* DeadlineTransportLayer::createConnection(DcmNativeSocketType socket, OFBool useSecureLayer) {
  if (useSecureLayer) return NULL;  // plain TCP only
  if (DUL_processIsForkedChild() && network_ && network_->network) {
    // The toolkit closes the socket at the end only while it holds one.
    auto* key = static_cast<PRIVATE_NETWORKKEY*>(network_->network);
    if (key->networkSpecific.TCP.listenSocket >= 0) {
      close(key->networkSpecific.TCP.listenSocket);
      key->networkSpecific.TCP.listenSocket = -1;
    }
  }
  return new DeadlineConnection(socket, std::chrono::steady_clock::now() + std::chrono::seconds(seconds_));
}

OFCondition InstallRequestDeadline(T_ASC_Network* network, int seconds) {
  return ASC_setTransportLayer(network, new DeadlineTransportLayer(seconds, network), 1);
}

void LiftRequestDeadline(T_ASC_Association* assoc) {
  if (!assoc || !assoc->DULassociation) return;
  auto* connection = dynamic_cast<DeadlineConnection*>(DUL_getTransportConnection(assoc->DULassociation));
  if (connection) connection->LiftDeadline();
}
