#include "service/move_transport.h"

#include <cerrno>
#include <poll.h>

#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dulstruc.h"
#include "service/pdu_watch.h"

namespace {

// The toolkit's own wait on the move association while no sub-association is open.
constexpr int kWaitMilliseconds = 1000;

// P-DATA-TF: the toolkit writes the PDU header together with the header of its one PDV item
// (12 bytes), then the fragment. Bit 0 of the message control header marks a command, bit 1 the
// last fragment.
constexpr unsigned char kDataPdu = 0x04;
constexpr size_t kDataHeaderSize = 12;
constexpr unsigned char kLastDataSetFragment = 0x02;

bool gExpectSubAssociation = false;

class MoveConnection : public WatchedConnection {
 public:
  MoveConnection(DcmNativeSocketType socket, DcmNativeSocketType listenSocket)
      : WatchedConnection(socket), listenSocket_(listenSocket) {}

  ssize_t write(void* buf, size_t nbyte) override {
    const ssize_t n = DcmTCPConnection::write(buf, nbyte);
    if (n != static_cast<ssize_t>(nbyte)) return n;
    const unsigned char* bytes = static_cast<const unsigned char*>(buf);
    if (nbyte == kDataHeaderSize && bytes[0] == kDataPdu) {
      lastFragmentNext_ = (bytes[11] & 0x03) == kLastDataSetFragment;
    } else if (lastFragmentNext_) {
      lastFragmentNext_ = false;
      if (gExpectSubAssociation) {
        gExpectSubAssociation = false;
        WaitForArchive();
      }
    }
    return n;
  }

 private:
  void WaitForArchive() {
    pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {getSocket(), POLLIN, 0}};
    int rc;
    do {
      rc = poll(fds, 2, kWaitMilliseconds);
    } while (rc < 0 && errno == EINTR);
  }

  DcmNativeSocketType listenSocket_;
  bool lastFragmentNext_ = false;
};

class MoveTransportLayer : public DcmTransportLayer {
 public:
  explicit MoveTransportLayer(DcmNativeSocketType listenSocket) : listenSocket_(listenSocket) {}

  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
    if (useSecureLayer) return NULL;  // no secure connections in this program
    return new MoveConnection(openSocket, listenSocket_);
  }

 private:
  DcmNativeSocketType listenSocket_;
};

}  // namespace

OFCondition UseMoveTransport(T_ASC_Network* network) {
  const auto* key = static_cast<const PRIVATE_NETWORKKEY*>(network->network);
  return ASC_setTransportLayer(network, new MoveTransportLayer(key->networkSpecific.TCP.listenSocket), 1);
}

void ExpectSubAssociation() { gExpectSubAssociation = true; }
