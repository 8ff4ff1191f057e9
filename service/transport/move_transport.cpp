#include "move_transport.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dulstruc.h"
#include "pdu_watch.h"

namespace {

// The toolkit's own wait on the move association while no sub-association is open.
constexpr int kWaitMilliseconds = 1000;

// P-DATA-TF: the toolkit writes the PDU header together with the header of its one PDV item
// (12 bytes), then the fragment. Bit 0 of the message control header marks a command, bit 1 the
// last fragment.
constexpr unsigned char kDataPdu = 0x04;
constexpr size_t kDataHeaderSize = 12;
constexpr unsigned char kLastDataSetFragment = 0x02;

class MoveConnection : public WatchedConnection {
 public:
  // expectSubAssociation is the transport layer's, which the network owns: it outlives every
  // connection of the network.
  MoveConnection(DcmNativeSocketType socket, DcmNativeSocketType listenSocket, bool& expectSubAssociation)
      : WatchedConnection(socket),
        socket_(socket),
        listenSocket_(listenSocket),
        expectSubAssociation_(expectSubAssociation) {}

  ssize_t write(void* buf, size_t nbyte) override {
    const ssize_t n = DcmTCPConnection::write(buf, nbyte);
    if (n != static_cast<ssize_t>(nbyte)) return n;
    const unsigned char* bytes = static_cast<const unsigned char*>(buf);
    if (nbyte == kDataHeaderSize && bytes[0] == kDataPdu) {
      lastFragmentNext_ = (bytes[11] & 0x03) == kLastDataSetFragment;
    } else if (lastFragmentNext_) {
      lastFragmentNext_ = false;
      if (expectSubAssociation_) {
        expectSubAssociation_ = false;
        WaitForArchive();
      }
    }
    return n;
  }

 private:
  void WaitForArchive() {
    pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {socket_, POLLIN, 0}};
    int rc;
    do {
      rc = poll(fds, 2, kWaitMilliseconds);
    } while (rc < 0 && errno == EINTR);
  }

  DcmNativeSocketType socket_;  // the connection's own, which the toolkit never changes
  DcmNativeSocketType listenSocket_;
  bool& expectSubAssociation_;
  bool lastFragmentNext_ = false;
};

class MoveTransportLayer : public DcmTransportLayer {
 public:
  explicit MoveTransportLayer(DcmNativeSocketType listenSocket) : listenSocket_(listenSocket) {}

  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
    if (useSecureLayer) return NULL;  // no secure connections in this program
    return new MoveConnection(openSocket, listenSocket_, expectSubAssociation_);
  }

  void ExpectSubAssociation() { expectSubAssociation_ = true; }

 private:
  DcmNativeSocketType listenSocket_;
  // Whether the next identifier sent on one of the network's connections is worth the wait.
  bool expectSubAssociation_ = false;
};

}  // namespace

OFCondition UseMoveTransport(T_ASC_Network* network) {
  const auto* key = static_cast<const PRIVATE_NETWORKKEY*>(network->network);
  return ASC_setTransportLayer(network, new MoveTransportLayer(key->networkSpecific.TCP.listenSocket), 1);
}

void ExpectSubAssociation(T_ASC_Network* network) {
  const auto* key = static_cast<const PRIVATE_NETWORKKEY*>(network->network);
  if (auto* layer = dynamic_cast<MoveTransportLayer*>(key->networkSpecific.TCP.tLayer)) layer->ExpectSubAssociation();
}

void StopListening(T_ASC_Network* network) {
  auto* key = static_cast<PRIVATE_NETWORKKEY*>(network->network);
  const DcmNativeSocketType listenSocket = key->networkSpecific.TCP.listenSocket;
  if (listenSocket < 0) return;
  close(listenSocket);
  // An event counter that nobody counts up is never readable. Made right after the close, it
  // takes the freed number unless a lower one came free meanwhile.
  const int never = eventfd(0, EFD_CLOEXEC);
  if (never >= 0 && never != listenSocket) {
    dup3(never, listenSocket, O_CLOEXEC);
    close(never);
  }
}
