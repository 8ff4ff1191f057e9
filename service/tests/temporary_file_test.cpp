// A received object's temporary file gathers the small parts it is handed in a buffer and writes
// large ones at once with what waits before them: every byte must reach the file once and in order,
// whatever the sizes of the parts and wherever they meet the buffer's end (the received fragments
// of 16 KB, the toolkit's elements of a few bytes and its values of any size).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporary_file.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

constexpr size_t kBuffer = 64 * 1024;  // the file's buffer, as temporary_file.cpp has it

struct PartsCase {
  const char* name;
  std::vector<size_t> parts;
};

// Bytes that tell every position apart (a byte lost, doubled or moved shows).
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

}  // namespace

TEST(TemporaryFileWrites, EveryPartReachesTheFileInOrder) {
  const std::vector<size_t> fragments(20, 16372);  // 20 PDVs of a 16 KB PDU
  const PartsCase cases[] = {
      {"received fragments, crossing the buffer's end", fragments},
      {"a meta header, then fragments",
       [&] {
         std::vector<size_t> p{132, 12, 8, 26, 30, 190};
         p.insert(p.end(), fragments.begin(), fragments.end());
         return p;
       }()},
      {"parts that fill the buffer exactly, then one byte", {kBuffer / 2, kBuffer / 2, 1}},
      {"a part of a whole buffer into an empty one", {kBuffer, 7}},
      {"a large part after gathered bytes", {10, 3 * kBuffer + 5, 10}},
      {"a part one byte short of the buffer after one byte", {1, kBuffer - 1, kBuffer - 1, 2}},
      {"many small elements", std::vector<size_t>(40000, 3)},
      {"nothing at all", {}},
  };
  for (const PartsCase& c : cases) {
    for (TemporaryFile::Naming naming : {TemporaryFile::Naming::UnnamedWherePossible, TemporaryFile::Naming::Hidden}) {
      SCOPED_TRACE(std::string(c.name) +
                   (naming == TemporaryFile::Naming::Hidden ? ", hidden name" : ", unnamed where possible"));
      TempDir dir{"quillon-tempfile"};
      size_t total = 0;
      for (size_t size : c.parts) total += size;
      const std::string expected = Pattern(total);
      const std::string target = dir.File("object.dcm");
      {
        TemporaryFile file(dir.Path(), naming);
        ASSERT_TRUE(file.Created());
        size_t at = 0;
        for (size_t size : c.parts) {
          ASSERT_EQ(file.Stream().write(expected.data() + at, static_cast<offile_off_t>(size)),
                    static_cast<offile_off_t>(size));
          at += size;
        }
        ASSERT_EQ(file.Finish(), 0);
        ASSERT_EQ(file.PlaceWithoutReplacing(target), 0);
      }
      const std::string written = ReadFile(target);
      ASSERT_EQ(written.size(), expected.size());
      EXPECT_TRUE(written == expected) << "the file differs from the parts written";
    }
  }
}
