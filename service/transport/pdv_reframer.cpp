#include "pdv_reframer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pdu_bytes.h"

namespace {

using pdubytes::BigEndian32;
using pdubytes::kCommandFragment;
using pdubytes::kDataPdu;
using pdubytes::kLastFragment;
constexpr size_t kHeaderSize = 6;  // of a PDU, and of a PDV item (its length, context and control header)

// Output that is the input itself: every piece must be the next bytes of the input, where they
// already are. A piece from elsewhere (a header kept from an earlier read, or a new one) declines.
struct InPlace {
  const unsigned char* next;
  bool Emit(const unsigned char* at, const unsigned char*, size_t n) {
    if (at != next) return false;
    next += n;
    return true;
  }
};

// Output copied from the input's copy into the room of the read, and past it into the overflow.
struct Copied {
  unsigned char* room;
  size_t capacity;
  std::vector<unsigned char>& overflow;
  size_t placed = 0;
  bool Emit(const unsigned char*, const unsigned char* bytes, size_t n) {
    if (overflow.empty()) {
      const size_t m = std::min(n, capacity - placed);
      memcpy(room + placed, bytes, m);
      placed += m;
      bytes += m;
      n -= m;
    }
    overflow.insert(overflow.end(), bytes, bytes + n);
    return true;
  }
};

}  // namespace

size_t PdvReframer::Reframe(unsigned char* data, size_t length, size_t capacity, std::vector<unsigned char>& overflow) {
  if (Refused()) return 0;
  const State before = state_;
  InPlace inPlace{data};
  if (Run(data, length, inPlace)) return static_cast<size_t>(inPlace.next - data);
  // Headers are dropped or added: the input is read from a copy.
  state_ = before;
  scratch_.assign(data, data + length);
  Copied copied{data, capacity, overflow};
  Run(scratch_.data(), length, copied);
  return copied.placed;
}

template <class Output>
bool PdvReframer::Run(const unsigned char* data, size_t length, Output& out) {
  State& s = state_;
  // Where the current PDU's header lies in `data`, when it lies there whole.
  const unsigned char* pduHeaderAt = nullptr;
  while (length > 0 && s.refusal.empty()) {
    if (!s.inPdu) {
      const unsigned char* start = s.pduHeaderGot == 0 ? data : nullptr;
      if (!pdubytes::GatherHeader(s.pduHeader, s.pduHeaderGot, data, length)) break;
      s.pduHeaderGot = 0;
      pduHeaderAt = start;
      s.pduLeft = BigEndian32(s.pduHeader + 2);
      s.dataPdu = s.pduHeader[0] == kDataPdu;
      if (s.dataPdu) {
        if (s.pduLeft == 0) {
          Refuse("it holds no PDV item");
          break;
        }
        // Its header goes on with its first item, once that shows whether it is the only one.
        s.inPdu = true;
        s.firstItem = true;
        s.pdvHeaderGot = 0;
        s.fragmentLeft = 0;
        continue;
      }
      if (!out.Emit(pduHeaderAt, s.pduHeader, kHeaderSize)) return false;
      s.inPdu = s.pduLeft > 0;
      continue;
    }
    if (!s.dataPdu || s.fragmentLeft > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, s.dataPdu ? s.fragmentLeft : s.pduLeft));
      if (!out.Emit(data, data, n)) return false;
      data += n;
      length -= n;
      s.pduLeft -= n;
      if (s.dataPdu) s.fragmentLeft -= n;
      s.inPdu = s.pduLeft > 0;
      continue;
    }
    // The header of the PDU's next item.
    if (s.pdvHeaderGot == 0 && s.pduLeft < kHeaderSize) {
      char why[80];
      snprintf(why, sizeof why, "%u bytes at its end are too few for a PDV item", static_cast<unsigned>(s.pduLeft));
      Refuse(why);
      break;
    }
    const unsigned char* start = s.pdvHeaderGot == 0 ? data : nullptr;
    if (!pdubytes::GatherHeader(s.pdvHeader, s.pdvHeaderGot, data, length)) break;
    s.pdvHeaderGot = 0;
    s.pduLeft -= kHeaderSize;
    const uint32_t itemLength = BigEndian32(s.pdvHeader);
    if (!CheckItem(itemLength)) break;
    if (s.firstItem && s.pduLeft == itemLength - 2) {
      // The PDU's only item: the PDU passes as it came.
      if (!out.Emit(pduHeaderAt, s.pduHeader, kHeaderSize)) return false;
    } else {
      const uint32_t pduLength = itemLength + 4;
      const unsigned char header[kHeaderSize] = {kDataPdu,
                                                 0,
                                                 static_cast<unsigned char>(pduLength >> 24),
                                                 static_cast<unsigned char>(pduLength >> 16),
                                                 static_cast<unsigned char>(pduLength >> 8),
                                                 static_cast<unsigned char>(pduLength)};
      if (!out.Emit(nullptr, header, kHeaderSize)) return false;
    }
    if (!out.Emit(start, s.pdvHeader, kHeaderSize)) return false;
    s.firstItem = false;
    s.fragmentLeft = itemLength - 2;
    s.inPdu = s.pduLeft > 0;
  }
  return true;
}

bool PdvReframer::CheckItem(uint32_t itemLength) {
  State& s = state_;
  char why[120];
  if (itemLength < 2) {
    snprintf(why, sizeof why, "a PDV item of length %u", static_cast<unsigned>(itemLength));
    Refuse(why);
    return false;
  }
  if (itemLength - 2 > s.pduLeft) {
    snprintf(why, sizeof why, "a PDV item of length %u where the PDU has %u bytes left",
             static_cast<unsigned>(itemLength), static_cast<unsigned>(s.pduLeft + 2));
    Refuse(why);
    return false;
  }
  const uint8_t context = s.pdvHeader[4];
  const uint8_t control = s.pdvHeader[5];
  if (control & ~(kCommandFragment | kLastFragment)) {
    snprintf(why, sizeof why, "message control header 0x%02x with reserved bits set", static_cast<unsigned>(control));
    Refuse(why);
    return false;
  }
  const bool command = control & kCommandFragment;
  const bool last = control & kLastFragment;
  const char* misplaced = nullptr;
  if (command) {
    if (s.phase == Phase::InDataSet) misplaced = "a command fragment inside a data set";
  } else if (s.phase == Phase::BetweenMessages) {
    misplaced = "a data set fragment before its command set";
  } else if (s.phase == Phase::InCommand) {
    misplaced = "a data set fragment inside a command set";
  }
  if (misplaced) {
    Refuse(misplaced);
    return false;
  }
  const bool beginsMessage = command && s.phase != Phase::InCommand;
  if (!beginsMessage && context != s.messageContext) {
    snprintf(why, sizeof why, "a fragment of presentation context %u inside a message of presentation context %u",
             static_cast<unsigned>(context), static_cast<unsigned>(s.messageContext));
    Refuse(why);
    return false;
  }
  s.messageContext = context;
  if (command)
    s.phase = last ? Phase::AfterCommand : Phase::InCommand;
  else
    s.phase = last ? Phase::BetweenMessages : Phase::InDataSet;
  return true;
}

void PdvReframer::Refuse(std::string why) { state_.refusal = std::move(why); }
