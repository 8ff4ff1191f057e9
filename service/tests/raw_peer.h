// A DICOM peer that writes the upper-layer protocol byte by byte, for sending what no well-behaved
// toolkit would: titles with line ends, half a request, commands and data sets cut short or
// replaced by garbage, data sets nested thousands of levels deep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

struct T_ASC_Association;

namespace rawpeer {

struct Context {
  uint8_t id;
  std::string abstractSyntax;
  std::vector<std::string> transferSyntaxes;
};

// An A-ASSOCIATE-RQ PDU. Titles are padded with blanks (or cut) to 16 bytes as they stand.
std::string AssociateRequest(const std::string& calling, const std::string& called,
                             const std::vector<Context>& contexts,
                             const std::string& applicationContext = "1.2.840.10008.3.1.1.1");
// The same with the value of its user information item as it stands.
std::string AssociateRequestWithUserInformation(const std::string& calling, const std::string& called,
                                                const std::vector<Context>& contexts,
                                                const std::string& userInformation,
                                                const std::string& applicationContext = "1.2.840.10008.3.1.1.1");
// An item of a PDU's variable part, or a sub-item of one: its type, a reserved byte, its length
// (two bytes) and its value.
std::string SubItem(uint8_t type, const std::string& value);
// The user information that AssociateRequest sends: the maximum length and an implementation class
// UID, followed by `more` (sub-items as they stand).
std::string UserInformation(uint32_t maxLength = 16384, const std::string& more = "");

// One P-DATA-TF PDU with one PDV.
std::string DataPdu(uint8_t contextId, bool command, bool last, const std::string& data);
// One PDV item (its length, the context, the message control header and the fragment), for a test
// to put into P-DATA-TF PDUs as it likes.
std::string PdvItem(uint8_t contextId, uint8_t controlHeader, const std::string& fragment);
// A P-DATA-TF PDU whose body is these bytes as they stand (PDV items, or anything else).
std::string DataPduOf(const std::string& body);
std::string ReleaseRequest();
std::string AbortPdu();

// A C-STORE-RQ command set (implicit little endian, with its group length).
std::string StoreCommand(uint16_t messageId, const std::string& sopClass, const std::string& sopInstance);
// A C-FIND-RSP command set.
std::string FindResponseCommand(uint16_t respondedTo, const std::string& sopClass, uint16_t status, bool dataset);
// A C-ECHO-RQ command set.
std::string EchoCommand(uint16_t messageId);
// A C-MOVE-RSP command set (a pending one carries the number of remaining sub-operations).
std::string MoveResponseCommand(uint16_t respondedTo, const std::string& sopClass, uint16_t status, bool dataset,
                                uint16_t remaining, uint16_t completed);
// The command set with `depth` nested sequences of undefined length appended in its own group
// (0000), the group length counting them.
std::string WithNestedSequences(const std::string& command, int depth);

// The encoding of a data set (no group length, elements in order) in one of the three
// uncompressed syntaxes: SOP class and instance, a patient ID, then `depth` nested sequences of
// undefined length (0 for none).
enum class Syntax { ImplicitLittle, ExplicitLittle, ExplicitBig };
std::string Dataset(Syntax syntax, const std::string& sopClass, const std::string& sopInstance, int depth = 0);
const char* SyntaxUid(Syntax syntax);
// Implicit little endian: SOP class and instance, then `depth` nested private sequences of defined
// length. Each item names the private creator of its block, whose private dictionary entry makes
// (0009,1040) a sequence; without the creator the element's kind is unknown and its value opaque.
std::string PrivatelyNestedDataset(const std::string& sopClass, const std::string& sopInstance, int depth);

// Writes a command set and a data set (none when empty) as they stand, each in P-DATA fragments
// of at most `fragment` bytes, the last ones flagged, on an association the toolkit holds; with
// `cutShort` the data set's last fragment goes unflagged, so that its message never ends. False
// when writing fails.
bool SendRawMessage(T_ASC_Association* assoc, uint8_t contextId, const std::string& command, const std::string& dataset,
                    size_t fragment = 16000, bool cutShort = false);

// Writes bytes as they stand on the connection of an association the toolkit holds. False when
// writing fails.
bool SendRawBytes(T_ASC_Association* assoc, const std::string& bytes);

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Connect(int port);
  bool Send(const std::string& bytes);
  // One PDU: its type and its body. False on end of stream, error or timeout.
  bool ReadPdu(uint8_t& type, std::string& body, testsupport::Seconds timeout);
  // The next complete command set (P-DATA PDVs until a last command fragment).
  bool ReadCommand(std::string& command, testsupport::Seconds timeout);
  // Whether the peer has closed the connection (reads to its end, within the timeout).
  bool WaitClosed(testsupport::Seconds timeout);
  void Close();

 private:
  int fd_ = -1;
};

struct Answer {
  uint8_t pduType = 0;                         // 2 A-ASSOCIATE-AC, 3 A-ASSOCIATE-RJ, 7 A-ABORT, 0 nothing
  uint8_t result = 0, source = 0, reason = 0;  // of a rejection (source and reason of an abort too)
  std::map<uint8_t, uint8_t> contextResults;   // of an acknowledgement
};
Answer ParseAnswer(uint8_t type, const std::string& body);

// The value of an unsigned short element of an implicit little endian command set.
std::optional<uint16_t> CommandValue(const std::string& command, uint16_t element);

// One association that proposes `contexts`, and its answer.
struct Session {
  Connection connection;
  Answer answer;
  bool Open(int port, const std::string& calling, const std::string& called, const std::vector<Context>& contexts,
            const std::string& applicationContext = "1.2.840.10008.3.1.1.1");
  // The same with an A-ASSOCIATE-RQ PDU as it stands.
  bool OpenWith(int port, const std::string& request);
  // Sends a C-STORE with the data set bytes in fragments of at most `fragment` bytes (the
  // last carrying the last-fragment flag) and returns the response status, or nothing when
  // no response came.
  std::optional<uint16_t> Store(uint8_t contextId, const std::string& sopClass, const std::string& sopInstance,
                                const std::string& dataset, size_t fragment = 16000);
  // Sends a command set as it stands in fragments of at most `fragment` bytes; false when
  // writing fails.
  bool SendCommand(uint8_t contextId, const std::string& command, size_t fragment = 16000);
  // Release and wait for the reply (true when it came).
  bool Release();
};

}  // namespace rawpeer
