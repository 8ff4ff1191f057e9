// What a connection reads, re-framed so that every P-DATA-TF PDU carries one PDV item. A PDU may
// carry several items, of one message or of several, and the toolkit's walk from one item of a PDU
// to the next goes astray past the second (it steps by the length of the item it moves to, not of
// the one it leaves), so three items of different lengths, a command in two fragments and its data
// set, or two whole messages in one PDU sent every receiver reading wild memory. Each item handed
// on in a PDU of its own is the one arrangement the toolkit reads right.
//
// The items are checked on the way: a PDU without any, an item length below 2 or past the end of
// its PDU, bytes at a PDU's end too few for an item, reserved bits of the message control header,
// and fragments out of the order of a message (a data set fragment before its command set or
// inside one, a command fragment inside a data set, a fragment of another presentation context
// inside a message) break the protocol: the PDUs before the item are handed on, the item and
// everything after it never are.
//
// Single-item PDUs, what every usual peer sends, pass as they came, in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PdvReframer {
 public:
  // Re-frames the `length` bytes just read into `data` (whose room is `capacity` bytes) in place:
  // the first bytes to hand on are left in `data` (their count is returned, at most `capacity`),
  // any further ones are appended to `overflow`. A header that arrived in part is kept until it
  // is whole. Once the stream breaks the protocol, what is handed on ends before the refused item,
  // and Refusal() says why.
  size_t Reframe(unsigned char* data, size_t length, size_t capacity, std::vector<unsigned char>& overflow);
  bool Refused() const { return !state_.refusal.empty(); }
  const std::string& Refusal() const { return state_.refusal; }

 private:
  enum class Phase : uint8_t { BetweenMessages, InCommand, AfterCommand, InDataSet };
  struct State {
    unsigned char pduHeader[6] = {};
    size_t pduHeaderGot = 0;
    bool inPdu = false;
    bool dataPdu = false;
    uint32_t pduLeft = 0;  // body bytes of the current PDU still to come
    bool firstItem = false;
    unsigned char pdvHeader[6] = {};
    size_t pdvHeaderGot = 0;
    uint32_t fragmentLeft = 0;  // of the current item
    Phase phase = Phase::BetweenMessages;
    uint8_t messageContext = 0;
    std::string refusal;
  };

  template <class Output>
  bool Run(const unsigned char* data, size_t length, Output& out);
  bool CheckItem(uint32_t itemLength);
  void Refuse(std::string why);

  State state_;
  std::vector<unsigned char> scratch_;
};
