// Connections that read the socket in large blocks (and may gather what they write), so that one
// system call serves many of the toolkit's small transfers: the toolkit reads every PDU in two
// reads (its header, then its body) and writes it in two writes (the 12 bytes of PDU and PDV
// header, then the value), so a 100 MB object of 16 KB PDUs costs some 25,000 system calls and
// 6,000 segments of 12 bytes on the wire.
//
// Only for networks whose associations are waited on one at a time: a connection that holds
// bytes of its own is not transparent to the toolkit, which then waits on several associations
// at once only in steps of a second (the move client's receiver would pay for that).
#pragma once

#include <cstddef>
#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "pdu_watch.h"

// A network has one transport layer; a layer that needs connections of its own (the store
// server's request deadline) derives them from this class.
//
// With gatherWrites, what is written waits in a buffer until the connection next waits for the
// peer (or the buffer is full, or it closes); a large write leaves at once, in one system call
// with what waits before it. Once a send has failed, every later read and write fails. A server
// that gathers sends each answer the moment it is complete (SendGatheredWrites): the peer waits
// for it, while the server itself still prints, moves files and runs commands.
class BufferedConnection : public WatchedConnection {
  // A block of bytes whose contents are undefined until written. Each connection has two of 256 KB
  // and an echo touches a few hundred bytes of them: zeroing them first (as a vector would) wrote
  // every page, some 130 page faults, a sixth of the program's faults for an echo.
  class Bytes {
   public:
    explicit Bytes(size_t size) : data_(size ? new char[size] : nullptr), size_(size) {}
    char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    std::unique_ptr<char[]> data_;
    size_t size_;
  };

 public:
  BufferedConnection(DcmNativeSocketType socket, bool gatherWrites);
  ~BufferedConnection() override;

  ssize_t read(void* buf, size_t nbyte) override;
  ssize_t write(void* buf, size_t nbyte) override;
  void close() override;
  void closeTransportConnection() override;
  OFBool networkDataAvailable(int timeout) override;
  // Sends what waits in the buffer now; false when the connection is lost.
  bool SendPending() { return Flush(); }
  // While a message is on its way, a read that would wait polls the socket for a moment first.
  void SetMessageOnItsWay(bool on) { messageOnItsWay_ = on; }
  // Bytes may wait here that the socket no longer shows.
  OFBool isTransparentConnection() override { return OFFalse; }

 protected:
  bool HasBufferedInput() const { return inPos_ < inEnd_; }

 private:
  bool SendAll(const char* data, size_t size);
  bool SendWithPending(const char* data, size_t size);
  bool Flush();

  Bytes in_;
  size_t inPos_ = 0;
  size_t inEnd_ = 0;
  Bytes out_;
  size_t outUsed_ = 0;
  bool lost_ = false;  // a send failed
  bool messageOnItsWay_ = false;
  const bool pollMayPay_;        // this program may run on more than one processor
  int waitsWithoutPolling_ = 0;  // after a poll that did not pay
  // The last read from the socket filled the buffer: the peer is ahead of us, and its next bytes
  // are most likely there already.
  bool lastReadFilled_ = false;
  void PollShortly();
};

// A client's connection on an open socket: buffered reads, gathered writes, and few bytes left
// unsent in the socket.
BufferedConnection* CreateClientConnection(DcmNativeSocketType socket);

// Gives every connection the network makes from now on what CreateClientConnection gives.
OFCondition UseBufferedTransport(T_ASC_Network* network);

// While it lives, the association's connection expects the rest of a message: the data set a
// command announced. Its next bytes are then mostly microseconds away, while the sleep and wake-up
// of a read that waits for them cost some 10 us on a virtual machine, over and over: a 512 KB
// object comes in 32 PDUs. So such a read polls the socket for up to 100 us before it sleeps. A
// peer slower than that (a slow link) is waited for asleep for the next 64 waits, and so is a poll
// that another program took the processor from (processors shared with a load, the peer among
// them). A program that may run on one processor only never polls: the peer would have to wait.
// Nor does a read whose bytes are there already: after a read that filled the buffer (the peer is
// ahead, as while an object of 100 MB is written to the disk), or when the first look finds them.
class MessageOnItsWay {
 public:
  explicit MessageOnItsWay(T_ASC_Association* assoc);
  ~MessageOnItsWay();
  MessageOnItsWay(const MessageOnItsWay&) = delete;
  MessageOnItsWay& operator=(const MessageOnItsWay&) = delete;

 private:
  // Looked up again at the end: an abort during the exchange has closed the connection.
  T_ASC_Association* assoc_;
};

// Sends what an association's connection has gathered: after a message the peer waits for. False
// when that fails; true too for connections that do not gather.
bool SendGatheredWrites(T_ASC_Association* assoc);
