// The re-framing of what a connection reads: whatever PDUs the items came in and however the
// reads split them, the toolkit is handed one item a PDU, in order, other PDUs as they came; a PDU
// of one item passes in place; a stream that breaks the protocol is handed on up to the refused
// item.
#include <gtest/gtest.h>

#include <random>

#include "pdv_reframer.h"
#include "service/tests/raw_peer.h"

namespace {

// What the reframer hands on of `stream` read in pieces of at most `read` bytes into room of
// `read` bytes; `inPlace` counts the reads whose bytes were all handed on where they came.
std::string Handed(PdvReframer& reframer, const std::string& stream, size_t read, int* inPlace = nullptr) {
  std::string out;
  std::vector<unsigned char> room(read), overflow;
  for (size_t pos = 0; pos < stream.size(); pos += read) {
    const size_t n = std::min(read, stream.size() - pos);
    memcpy(room.data(), stream.data() + pos, n);
    const size_t placed = reframer.Reframe(room.data(), n, read, overflow);
    if (inPlace && placed == n && overflow.empty() && memcmp(room.data(), stream.data() + pos, n) == 0) ++*inPlace;
    out.append(reinterpret_cast<const char*>(room.data()), placed);
    out.append(overflow.begin(), overflow.end());
    overflow.clear();
  }
  return out;
}

std::string Item(uint8_t context, uint8_t control, size_t length, char fill) {
  return rawpeer::PdvItem(context, control, std::string(length, fill));
}

const std::string kAssociateAc = std::string("\x02\x00\x00\x00\x00\x04", 6) + "abcd";

TEST(PdvReframer, AnyArrangementOfItemsReachesTheToolkitOneItemAPdu) {
  std::mt19937 random(35);
  for (int round = 0; round < 200; ++round) {
    // Messages of a command and (mostly) a data set, each in one to five items of any length,
    // empty ones too, on two contexts.
    std::vector<std::string> items;
    const int messages = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < messages; ++m) {
      const uint8_t context = random() % 2 ? 1 : 3;
      for (bool command : {true, false}) {
        if (!command && random() % 4 == 0) continue;
        const int pieces = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < pieces; ++i)
          items.push_back(Item(context, static_cast<uint8_t>((command ? 1 : 0) | (i + 1 == pieces ? 2 : 0)),
                               random() % 3 == 0 ? 0 : random() % 300, static_cast<char>('a' + m)));
      }
    }
    std::string stream = kAssociateAc, expected = kAssociateAc;
    for (size_t i = 0; i < items.size();) {
      std::string body;
      for (size_t n = 1 + random() % 6; n > 0 && i < items.size(); --n) {
        expected += rawpeer::DataPduOf(items[i]);
        body += items[i++];
      }
      stream += rawpeer::DataPduOf(body);
    }
    stream += rawpeer::ReleaseRequest();
    expected += rawpeer::ReleaseRequest();
    for (size_t read : {size_t(1), size_t(5), size_t(13), size_t(4096), size_t(1) << 20}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", reads of " + std::to_string(read));
      PdvReframer reframer;
      ASSERT_EQ(Handed(reframer, stream, read), expected);
      EXPECT_FALSE(reframer.Refused()) << reframer.Refusal();
    }
  }
}

TEST(PdvReframer, PdusOfOneItemPassInPlace) {
  std::string stream = kAssociateAc;
  for (int i = 0; i < 50; ++i) stream += rawpeer::DataPdu(1, i == 0, i == 0 || i == 49, std::string(1000 + i, 'x'));
  PdvReframer reframer;
  int inPlace = 0;
  EXPECT_EQ(Handed(reframer, stream, stream.size(), &inPlace), stream);
  EXPECT_EQ(inPlace, 1);
  // Reads that split headers keep the pieces until they are whole, and still hand on all.
  PdvReframer split;
  EXPECT_EQ(Handed(split, stream, 7), stream);
}

TEST(PdvReframer, ABrokenStreamIsHandedOnUpToTheRefusedItem) {
  const std::string command = Item(1, 3, 40, 'c'), data = Item(1, 2, 60, 'd');
  const std::string good = rawpeer::DataPduOf(command) + rawpeer::DataPduOf(data);
  struct Case {
    const char* name;
    std::string body;    // of the PDU after the good message
    std::string handed;  // of that PDU
    const char* refusal;
  } cases[] = {
      {"overrun", command.substr(0, 3) + char(41 + 2) + command.substr(4), "",
       "a PDV item of length 43 where the PDU has 42 bytes left"},
      {"length 1", std::string("\0\0\0\1\1\3", 6) + command, "", "a PDV item of length 1"},
      {"short end", command + std::string(5, '\0'), rawpeer::DataPduOf(command),
       "5 bytes at its end are too few for a PDV item"},
      {"empty PDU", "", "", "it holds no PDV item"},
      {"reserved bits", Item(1, 0x13, 4, 'c'), "", "message control header 0x13 with reserved bits set"},
      {"data first", data + command, "", "a data set fragment before its command set"},
      {"data inside a command", Item(1, 1, 4, 'c') + data, rawpeer::DataPduOf(Item(1, 1, 4, 'c')),
       "a data set fragment inside a command set"},
      {"command inside a data set", command + Item(1, 0, 4, 'd') + command,
       rawpeer::DataPduOf(command) + rawpeer::DataPduOf(Item(1, 0, 4, 'd')), "a command fragment inside a data set"},
      {"another context", Item(1, 1, 4, 'c') + Item(3, 3, 4, 'c'), rawpeer::DataPduOf(Item(1, 1, 4, 'c')),
       "a fragment of presentation context 3 inside a message of presentation context 1"},
  };
  for (const Case& c : cases) {
    for (size_t read : {size_t(1), size_t(9), size_t(1) << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read));
      PdvReframer reframer;
      const std::string stream = kAssociateAc + good + rawpeer::DataPduOf(c.body) + good;
      EXPECT_EQ(Handed(reframer, stream, read), kAssociateAc + good + c.handed);
      EXPECT_EQ(reframer.Refusal(), c.refusal);
    }
  }
}

}  // namespace
