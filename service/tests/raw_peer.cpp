/*
 * Builds DICOM upper-layer PDUs, command sets and data sets byte by byte, and exchanges them with
 * a server over a plain loopback TCP socket or over an association the toolkit already holds. The
 * anonymous-namespace writers (Put16, Put32, Item, Pdu, ImplicitElement, DataElement, Tag) are
 * composed by the public builders, which return byte strings that a test can send as they are or
 * alter first. Connection owns one socket and reads whole PDUs under a deadline, and ReadCommand
 * joins PDVs into a command set. Session chains these steps: OpenWith connects, sends the request
 * and parses the answer, and Store, SendCommand and Release must follow a successful Open on the
 * same Connection.
 */
#include "service/tests/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dul.h"

namespace rawpeer {

namespace {

// Writes v as two bytes, high byte first when big and low byte first otherwise.
void Put16(std::string& out, uint16_t v, bool big = true) {
  if (big) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
  } else {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  }
}

// Splits v into two 16-bit halves and keeps the byte order throughout: 0x01020304 becomes 01 02 03
// 04 when big and 04 03 02 01 when little.
void Put32(std::string& out, uint32_t v, bool big = true) {
  if (big) {
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v & 0xffff));
  } else {
    Put16(out, static_cast<uint16_t>(v & 0xffff), false);
    Put16(out, static_cast<uint16_t>(v >> 16), false);
  }
}

// An item header is the type, one reserved zero byte and a big-endian 16-bit length. The
// 21-character application context, for example, gives 10 00 00 15 followed by the text.
std::string Item(uint8_t type, const std::string& value) {
  std::string out;
  out += static_cast<char>(type);
  out += '\0';
  Put16(out, static_cast<uint16_t>(value.size()));
  return out + value;
}

// A PDU header is the type, one reserved zero byte and a big-endian 32-bit body length, so the
// header is always 6 bytes, as ReadPdu expects.
std::string Pdu(uint8_t type, const std::string& body) {
  std::string out;
  out += static_cast<char>(type);
  out += '\0';
  Put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Keeps at most 16 bytes and pads shorter titles with blanks, so an empty title becomes 16 blanks;
// other bytes, line ends included, pass through unchanged.
std::string Title(const std::string& t) {
  std::string out = t.substr(0, 16);
  out.resize(16, ' ');
  return out;
}

// Even length, padded with NUL (UIDs) or a blank (other text).
std::string Padded(std::string value, char pad) {
  // Adds one pad byte only for odd lengths: the 17-character verification UID becomes 18 bytes.
  if (value.size() % 2) value += pad;
  return value;
}

// Implicit little endian element: group, element and a 32-bit length, all low byte first, then the
// value, with no VR.
void ImplicitElement(std::string& out, uint16_t group, uint16_t element, const std::string& value) {
  Put16(out, group, false);
  Put16(out, element, false);
  Put32(out, static_cast<uint32_t>(value.size()), false);
  out += value;
}

// The 2-byte little-endian value of an unsigned short command element.
std::string U16(uint16_t v) {
  std::string out;
  Put16(out, v, false);
  return out;
}

// Puts the group length element (0000,0000) first, 4 bytes of value that count every following
// element, which makes a 12-byte prefix. WithNestedSequences relies on that size.
std::string CommandSet(const std::string& elements) {
  std::string out;
  std::string length;
  Put32(length, static_cast<uint32_t>(elements.size()), false);
  ImplicitElement(out, 0x0000, 0x0000, length);
  return out + elements;
}

// The byte order follows the syntax, and only big endian writes high bytes first. Implicit syntax
// writes a 32-bit length with no VR. Explicit syntax writes the two VR characters and a 16-bit
// length, so sequences are written by hand in Dataset.
void DataElement(std::string& out, Syntax syntax, uint16_t group, uint16_t element, const char* vr,
                 const std::string& value) {
  const bool big = syntax == Syntax::ExplicitBig;
  Put16(out, group, !big ? false : true);
  Put16(out, element, !big ? false : true);
  if (syntax == Syntax::ImplicitLittle) {
    Put32(out, static_cast<uint32_t>(value.size()), false);
  } else {
    out += vr;
    Put16(out, static_cast<uint16_t>(value.size()), big);
  }
  out += value;
}

// Writes only group and element in the byte order of the syntax, for headers whose VR and length
// the caller writes itself.
void Tag(std::string& out, Syntax syntax, uint16_t group, uint16_t element) {
  const bool big = syntax == Syntax::ExplicitBig;
  Put16(out, group, big);
  Put16(out, element, big);
}

}  // namespace

// Maps each Syntax to its transfer syntax UID. The trailing return is reached only for a value
// outside the three enumerators.
const char* SyntaxUid(Syntax syntax) {
  switch (syntax) {
    case Syntax::ImplicitLittle:
      return "1.2.840.10008.1.2";
    case Syntax::ExplicitLittle:
      return "1.2.840.10008.1.2.1";
    case Syntax::ExplicitBig:
      return "1.2.840.10008.1.2.2";
  }
  return "";
}

std::string AssociateRequest(const std::string& calling, const std::string& called,
                             const std::vector<Context>& contexts, const std::string& applicationContext) {
  return AssociateRequestWithUserInformation(calling, called, contexts, UserInformation(), applicationContext);
}

// The fixed part is 68 bytes: version, 2 reserved bytes, called title, calling title and 32
// reserved bytes. Called comes before calling, as the PDU layout requires, and ParseAnswer skips
// the same 68 bytes of the answer.
std::string AssociateRequestWithUserInformation(const std::string& calling, const std::string& called,
                                                const std::vector<Context>& contexts,
                                                const std::string& userInformation,
                                                const std::string& applicationContext) {
  std::string body;
  Put16(body, 1);  // protocol version
  body += std::string(2, '\0');
  body += Title(called);
  body += Title(calling);
  body += std::string(32, '\0');
  body += Item(0x10, applicationContext);
  // Each presentation context item (0x20) holds the context ID and 3 reserved bytes, then one
  // abstract syntax sub-item (0x30) and one transfer syntax sub-item (0x40) per listed syntax, in
  // order.
  for (const Context& c : contexts) {
    std::string pc;
    pc += static_cast<char>(c.id);
    pc += std::string(3, '\0');
    pc += Item(0x30, c.abstractSyntax);
    for (const std::string& ts : c.transferSyntaxes) pc += Item(0x40, ts);
    body += Item(0x20, pc);
  }
  body += Item(0x50, userInformation);
  return Pdu(0x01, body);
}

std::string SubItem(uint8_t type, const std::string& value) { return Item(type, value); }

// The maximum length sub-item (0x51) is a big-endian 32-bit value, and the class UID sub-item
// (0x52) follows it. `more` is appended unchecked, so the outer 0x50 item's length covers it.
std::string UserInformation(uint32_t maxLength, const std::string& more) {
  std::string length;
  Put32(length, maxLength);
  return Item(0x51, length) + Item(0x52, "1.2.826.0.1.3680043.9.9999.77") + more;
}

// The PDV length counts the context ID and the control header as well as the fragment, so a
// 10-byte fragment gives a length of 12.
std::string PdvItem(uint8_t contextId, uint8_t controlHeader, const std::string& fragment) {
  std::string pdv;
  Put32(pdv, static_cast<uint32_t>(fragment.size() + 2));
  pdv += static_cast<char>(contextId);
  pdv += static_cast<char>(controlHeader);
  return pdv + fragment;
}

std::string DataPduOf(const std::string& body) { return Pdu(0x04, body); }

// Bit 0 of the control header marks a command and bit 1 marks the last fragment, so a complete
// one-fragment command carries 3 and a middle data set fragment carries 0.
std::string DataPdu(uint8_t contextId, bool command, bool last, const std::string& data) {
  return Pdu(0x04, PdvItem(contextId, static_cast<uint8_t>((command ? 1 : 0) | (last ? 2 : 0)), data));
}

// Both bodies are 4 zero bytes, so the abort carries source 0 and reason 0.
std::string ReleaseRequest() { return Pdu(0x05, std::string(4, '\0')); }
std::string AbortPdu() { return Pdu(0x07, std::string(4, '\0')); }

// The command field 0x0001 and the data set type 0x0000 announce that a data set follows. UIDs are
// padded with NUL.
std::string StoreCommand(uint16_t messageId, const std::string& sopClass, const std::string& sopInstance) {
  std::string e;
  ImplicitElement(e, 0x0000, 0x0002, Padded(sopClass, '\0'));
  ImplicitElement(e, 0x0000, 0x0100, U16(0x0001));
  ImplicitElement(e, 0x0000, 0x0110, U16(messageId));
  ImplicitElement(e, 0x0000, 0x0700, U16(0x0002));
  ImplicitElement(e, 0x0000, 0x0800, U16(0x0000));
  ImplicitElement(e, 0x0000, 0x1000, Padded(sopInstance, '\0'));
  return CommandSet(e);
}

std::string FindResponseCommand(uint16_t respondedTo, const std::string& sopClass, uint16_t status, bool dataset) {
  std::string e;
  ImplicitElement(e, 0x0000, 0x0002, Padded(sopClass, '\0'));
  ImplicitElement(e, 0x0000, 0x0100, U16(0x8020));
  ImplicitElement(e, 0x0000, 0x0120, U16(respondedTo));
  // The data set type is 0x0000 when a data set follows and 0x0101 when none does.
  ImplicitElement(e, 0x0000, 0x0800, U16(dataset ? 0x0000 : 0x0101));
  ImplicitElement(e, 0x0000, 0x0900, U16(status));
  return CommandSet(e);
}

bool SendRawMessage(T_ASC_Association* assoc, uint8_t contextId, const std::string& command, const std::string& dataset,
                    size_t fragment, bool cutShort) {
  // Hands one PDV to the toolkit's writer, which frames it itself. The data pointer stays valid
  // because `bytes` refers to the caller's substring, which lives until the call returns.
  auto send = [&](const std::string& bytes, DUL_DATAPDV type, bool last) {
    DUL_PDV pdv;
    pdv.fragmentLength = bytes.size();
    pdv.presentationContextID = contextId;
    pdv.pdvType = type;
    pdv.lastPDV = last ? OFTrue : OFFalse;
    pdv.data = const_cast<char*>(bytes.data());
    DUL_PDVLIST list;
    memset(&list, 0, sizeof list);
    list.count = 1;
    list.pdv = &pdv;
    return DUL_WritePDVs(&assoc->DULassociation, &list).good();
  };
  // Slices the bytes into fragments of at most `fragment` bytes and sends each in its own PDU.
  // Only the final slice gets the last flag, and only when flagLast is set. An empty string sends
  // nothing.
  auto sendAll = [&](const std::string& bytes, DUL_DATAPDV type, bool flagLast) {
    size_t pos = 0;
    while (pos < bytes.size()) {
      const size_t n = std::min(fragment, bytes.size() - pos);
      if (!send(bytes.substr(pos, n), type, flagLast && pos + n == bytes.size())) return false;
      pos += n;
    }
    return true;
  };
  return sendAll(command, DUL_COMMANDPDV, true) && sendAll(dataset, DUL_DATASETPDV, !cutShort);
}

// Writes through the association's transport connection, past the toolkit's PDU framing, so the
// bytes reach the peer exactly as given. EINTR retries and any other short or failed write ends
// with false.
bool SendRawBytes(T_ASC_Association* assoc, const std::string& bytes) {
  DcmTransportConnection* connection = DUL_getTransportConnection(assoc->DULassociation);
  if (!connection) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = connection->write(const_cast<char*>(bytes.data() + done), bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string MoveResponseCommand(uint16_t respondedTo, const std::string& sopClass, uint16_t status, bool dataset,
                                uint16_t remaining, uint16_t completed) {
  std::string e;
  ImplicitElement(e, 0x0000, 0x0002, Padded(sopClass, '\0'));
  ImplicitElement(e, 0x0000, 0x0100, U16(0x8021));
  ImplicitElement(e, 0x0000, 0x0120, U16(respondedTo));
  ImplicitElement(e, 0x0000, 0x0800, U16(dataset ? 0x0000 : 0x0101));
  ImplicitElement(e, 0x0000, 0x0900, U16(status));
  // The remaining count is written only for the pending status 0xFF00. The completed count always
  // follows, and two more counts follow as zero.
  if (status == 0xFF00) ImplicitElement(e, 0x0000, 0x1020, U16(remaining));
  ImplicitElement(e, 0x0000, 0x1021, U16(completed));
  ImplicitElement(e, 0x0000, 0x1022, U16(0));
  ImplicitElement(e, 0x0000, 0x1023, U16(0));
  return CommandSet(e);
}

std::string WithNestedSequences(const std::string& command, int depth) {
  // An element of the command group the dictionary does not know, of undefined length: the
  // toolkit reads it as a sequence, and each item holds the next one.
  std::string open, close;
  // The open run is the unknown element's header with undefined length 0xFFFFFFFF, then an item
  // start (FFFE,E000) with undefined length. The close run is an item end (FFFE,E00D) and a
  // sequence end (FFFE,E0DD), each with length 0.
  Put16(open, 0x0000, false);
  Put16(open, 0x7ffe, false);
  Put32(open, 0xffffffffu, false);
  Put16(open, 0xfffe, false);
  Put16(open, 0xe000, false);
  Put32(open, 0xffffffffu, false);
  Put16(close, 0xfffe, false);
  Put16(close, 0xe00d, false);
  Put32(close, 0, false);
  Put16(close, 0xfffe, false);
  Put16(close, 0xe0dd, false);
  Put32(close, 0, false);
  // Drops the 12-byte group length element so CommandSet can write a new one that also counts the
  // nesting. A command shorter than 12 bytes contributes no elements.
  std::string elements = command.size() >= 12 ? command.substr(12) : std::string();  // without the group length
  elements.reserve(elements.size() + depth * (open.size() + close.size()));
  // All opens come first and then all closes, so depth 3 gives open open open close close close.
  // Each level is 16 bytes of opening and 16 of closing.
  for (int i = 0; i < depth; ++i) elements += open;
  for (int i = 0; i < depth; ++i) elements += close;
  return CommandSet(elements);
}

std::string EchoCommand(uint16_t messageId) {
  std::string e;
  ImplicitElement(e, 0x0000, 0x0002, Padded("1.2.840.10008.1.1", '\0'));
  ImplicitElement(e, 0x0000, 0x0100, U16(0x0030));
  ImplicitElement(e, 0x0000, 0x0110, U16(messageId));
  ImplicitElement(e, 0x0000, 0x0800, U16(0x0101));
  return CommandSet(e);
}

// Elements are written in ascending tag order: (0008,0016), (0008,0018), the nested sequences at
// (0008,1115), then (0010,0020).
std::string Dataset(Syntax syntax, const std::string& sopClass, const std::string& sopInstance, int depth) {
  const bool big = syntax == Syntax::ExplicitBig;
  std::string out;
  DataElement(out, syntax, 0x0008, 0x0016, "UI", Padded(sopClass, '\0'));
  DataElement(out, syntax, 0x0008, 0x0018, "UI", Padded(sopInstance, '\0'));
  std::string open, close;
  for (int i = 0; i < 1; ++i) {
    // (0008,1115) Referenced Series Sequence, undefined length, holding one item of undefined length.
    Tag(open, syntax, 0x0008, 0x1115);
    // Explicit syntaxes need the VR SQ, two reserved zero bytes and a 32-bit length, which
    // DataElement cannot write because it uses a 16-bit length.
    if (syntax != Syntax::ImplicitLittle) {
      open += "SQ";
      open += std::string(2, '\0');
    }
    Put32(open, 0xffffffffu, big);
    Tag(open, syntax, 0xfffe, 0xe000);
    Put32(open, 0xffffffffu, big);
    Tag(close, syntax, 0xfffe, 0xe00d);
    Put32(close, 0, big);
    Tag(close, syntax, 0xfffe, 0xe0dd);
    Put32(close, 0, big);
  }
  // As in WithNestedSequences, depth copies of the opening precede depth copies of the closing, so
  // depth 0 leaves out the sequence entirely.
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  DataElement(out, syntax, 0x0010, 0x0020, "LO", Padded("RAWPEER", ' '));
  return out;
}

std::string PrivatelyNestedDataset(const std::string& sopClass, const std::string& sopInstance, int depth) {
  // Written from the outside in: each level is its creator, the element and its item, and the
  // lengths are known from the depth, so the encoding takes one pass.
  const std::string creator = Padded("CARDIO-D.R. 1.0", ' ');
  // One level is the creator element (8-byte header plus 16-byte value), the sequence header (8)
  // and the item header (8), which makes 40 bytes.
  const uint32_t level = 8 + static_cast<uint32_t>(creator.size()) + 8 + 8;
  std::string out;
  DataElement(out, Syntax::ImplicitLittle, 0x0008, 0x0016, "UI", Padded(sopClass, '\0'));
  DataElement(out, Syntax::ImplicitLittle, 0x0008, 0x0018, "UI", Padded(sopInstance, '\0'));
  out.reserve(out.size() + static_cast<size_t>(depth) * level);
  for (int i = 0; i < depth; ++i) {
    // With depth 2, the outer sequence gets length 48 and its item 40, and the inner sequence gets
    // 8 and its item 0. Every defined length therefore matches the bytes actually written below
    // it.
    const uint32_t inside = static_cast<uint32_t>(depth - i - 1) * level;  // the item's content
    ImplicitElement(out, 0x0009, 0x0010, creator);
    Tag(out, Syntax::ImplicitLittle, 0x0009, 0x1040);
    Put32(out, 8 + inside, false);
    Tag(out, Syntax::ImplicitLittle, 0xfffe, 0xe000);
    Put32(out, inside, false);
  }
  return out;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  // Closing twice is harmless because fd_ is reset to -1.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Connection::Connect(int port) {
  // Drops any earlier socket first, so a Connection can be reused for a new association.
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Connects only to the loopback address.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Close();
    return false;
  }
  // Every PDU goes out at once, as the suite's peers send with TCP_NODELAY.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool Connection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has closed return an error instead of raising
    // SIGPIPE. EINTR retries, and 0 or another error gives false.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Reads exactly n bytes or fails, with one deadline shared by the header read and the body read.
// Each poll waits only for the time left, and each recv takes at most 64 KiB. End of stream, an
// error or the deadline gives false, and `out` keeps whatever arrived.
bool ReadExactly(int fd, std::string& out, size_t n, std::chrono::steady_clock::time_point deadline) {
  out.clear();
  while (out.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    const size_t want = std::min(sizeof buf, n - out.size());
    ssize_t got = recv(fd, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

bool Connection::ReadPdu(uint8_t& type, std::string& body, testsupport::Seconds timeout) {
  if (fd_ < 0) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  std::string head;
  // The 6-byte header holds the type in byte 0 and the big-endian body length in bytes 2 to 5.
  if (!ReadExactly(fd_, head, 6, deadline)) return false;
  type = static_cast<uint8_t>(head[0]);
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  const uint32_t length = uint32_t(h[2]) << 24 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
  return ReadExactly(fd_, body, length, deadline);
}

// Joins the command fragments of P-DATA PDUs, skipping data set PDVs, until a PDV has both the
// command and last bits set. Any other PDU type, a malformed PDV or the deadline gives false.
bool Connection::ReadCommand(std::string& command, testsupport::Seconds timeout) {
  command.clear();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  for (;;) {
    uint8_t type = 0;
    std::string body;
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadPdu(type, body, left)) return false;
    if (type != 0x04) return false;
    size_t pos = 0;
    // Each PDV is a 4-byte length, the context ID and the control header. A length below 2 or one
    // that runs past the body is rejected. Trailing bytes shorter than 6 are ignored, and the next
    // PDU is read.
    while (pos + 6 <= body.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(body.data() + pos);
      const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      const uint8_t header = p[5];
      if (length < 2 || pos + 4 + length > body.size()) return false;
      if (header & 1) command.append(body, pos + 6, length - 2);
      pos += 4 + length;
      if ((header & 3) == 3) return true;
    }
  }
}

// True once recv reports end of stream or an error. Data that arrives before that is read and
// discarded. A timeout or a poll failure gives false.
bool Connection::WaitClosed(testsupport::Seconds timeout) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return true;
  }
}

Answer ParseAnswer(uint8_t type, const std::string& body) {
  Answer a;
  a.pduType = type;
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  // A-ASSOCIATE-RJ and A-ABORT bodies keep result, source and reason in bytes 1 to 3. An abort has
  // no result, so `result` stays 0.
  if (type == 0x03 && body.size() >= 4) {
    a.result = b[1];
    a.source = b[2];
    a.reason = b[3];
  }
  if (type == 0x07 && body.size() >= 4) {
    a.source = b[2];
    a.reason = b[3];
  }
  // Skips the 68-byte fixed part of an A-ASSOCIATE-AC. Each presentation context item (0x21) with
  // at least 4 value bytes records its context ID (value byte 0) and result (value byte 2). Other
  // items are stepped over by their length.
  if (type == 0x02 && body.size() >= 68) {
    size_t pos = 68;
    while (pos + 4 <= body.size()) {
      const uint8_t itemType = b[pos];
      const size_t length = size_t(b[pos + 2]) << 8 | b[pos + 3];
      if (itemType == 0x21 && length >= 4) a.contextResults[b[pos + 4]] = b[pos + 6];
      pos += 4 + length;
    }
  }
  return a;
}

std::optional<uint16_t> CommandValue(const std::string& command, uint16_t element) {
  size_t pos = 0;
  const auto* c = reinterpret_cast<const unsigned char*>(command.data());
  // Walks implicit little endian elements in order and stops at the first whose length runs past
  // the end. Only a group 0000 element of exactly 2 bytes matches, so a missing element, or one of
  // another length, gives nullopt.
  while (pos + 8 <= command.size()) {
    const uint16_t g = static_cast<uint16_t>(c[pos] | c[pos + 1] << 8);
    const uint16_t e = static_cast<uint16_t>(c[pos + 2] | c[pos + 3] << 8);
    const uint32_t length =
        uint32_t(c[pos + 4]) | uint32_t(c[pos + 5]) << 8 | uint32_t(c[pos + 6]) << 16 | uint32_t(c[pos + 7]) << 24;
    if (pos + 8 + length > command.size()) break;
    if (g == 0x0000 && e == element && length == 2) return static_cast<uint16_t>(c[pos + 8] | c[pos + 9] << 8);
    pos += 8 + length;
  }
  return std::nullopt;
}

bool Session::Open(int port, const std::string& calling, const std::string& called,
                   const std::vector<Context>& contexts, const std::string& applicationContext) {
  return OpenWith(port, AssociateRequest(calling, called, contexts, applicationContext));
}

// The answer is stored even when it is a rejection or an abort, so a test can inspect it after a
// false return. The wait for it is at most 20 seconds.
bool Session::OpenWith(int port, const std::string& request) {
  if (!connection.Connect(port)) return false;
  if (!connection.Send(request)) return false;
  uint8_t type = 0;
  std::string body;
  if (!connection.ReadPdu(type, body, testsupport::Seconds(20))) return false;
  answer = ParseAnswer(type, body);
  return answer.pduType == 0x02;
}

std::optional<uint16_t> Session::Store(uint8_t contextId, const std::string& sopClass, const std::string& sopInstance,
                                       const std::string& dataset, size_t fragment) {
  // The command always goes in one PDV flagged command and last, with message ID 1.
  if (!connection.Send(DataPdu(contextId, true, true, StoreCommand(1, sopClass, sopInstance)))) return std::nullopt;
  size_t pos = 0;
  // The do-while sends at least one PDV, so an empty data set still goes out as one empty fragment
  // carrying the last flag.
  do {
    const size_t n = std::min(fragment, dataset.size() - pos);
    if (!connection.Send(DataPdu(contextId, false, pos + n == dataset.size(), dataset.substr(pos, n))))
      return std::nullopt;
    pos += n;
  } while (pos < dataset.size());
  std::string command;
  if (!connection.ReadCommand(command, testsupport::Seconds(30))) return std::nullopt;
  // Returns the response's status element (0000,0900), or nullopt if the response lacks it.
  return CommandValue(command, 0x0900);
}

// As with the data set in Store, an empty command still sends one empty PDV, flagged as a command
// and as last.
bool Session::SendCommand(uint8_t contextId, const std::string& command, size_t fragment) {
  size_t pos = 0;
  do {
    const size_t n = std::min(fragment, command.size() - pos);
    if (!connection.Send(DataPdu(contextId, true, pos + n == command.size(), command.substr(pos, n)))) return false;
    pos += n;
  } while (pos < command.size());
  return true;
}

bool Session::Release() {
  if (!connection.Send(ReleaseRequest())) return false;
  uint8_t type = 0;
  std::string body;
  // Succeeds only when the next PDU within 20 seconds is an A-RELEASE-RP (type 0x06).
  return connection.ReadPdu(type, body, testsupport::Seconds(20)) && type == 0x06;
}

}  // namespace rawpeer
