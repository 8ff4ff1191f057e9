/*
 * Checks that BuildStoreServerArguments turns a StoreSCPSettings into the exact argument vector of
 * the store server program. The table test starts each case from one base setting, changes a
 * single field and expects only the options before a fixed tail to change. The second test checks
 * that a title or directory that looks like an option still comes out as a single value after its
 * option.
 */
#include "control/StoreServerCommands.h"

#include <gtest/gtest.h>

namespace {

using quillon::StoreSCPSettings;
using Args = std::vector<std::string>;

// Every case starts from the same base of port 1104, title STORE and a directory with a blank, and
// the captureless lambda, converted to the function pointer, edits only the field under test.
StoreSCPSettings Server(void (*change)(StoreSCPSettings&)) {
  StoreSCPSettings s;
  s.port = 1104;
  s.aeTitle = "STORE";
  s.directory = "/recv dir";
  change(s);
  return s;
}

TEST(StoreServerCommands, SettingsShapeTheLine) {
  const Args tail = {"-fe", ".dcm", "-dhl", "-od", "/recv dir", "\"127.0.0.1\"", "\"1104\""};
  // Puts the program name DSTORESCP in front and the tail behind, so each case lists only the
  // options that vary.
  auto line = [&tail](Args options) {
    Args args = {"DSTORESCP"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  struct Case {
    const char* what;
    StoreSCPSettings s;
    Args expected;
  };
  // An empty title drops -aet. The syntax option is trimmed: " +xi " passes as +xi, " +x= " passes
  // nothing, and the default passes +xs. -pdu comes before -aet only for 4096 to 131072 inclusive,
  // so 131073 and 0 drop it.
  const Case cases[] = {
      {"defaults", Server([](StoreSCPSettings&) {}), line({"-aet", "STORE", "+xs"})},
      {"no title: no -aet", Server([](StoreSCPSettings& s) { s.aeTitle.clear(); }), line({"+xs"})},
      {"no syntax option", Server([](StoreSCPSettings& s) { s.syntaxOption = " +x= "; }), line({"-aet", "STORE"})},
      {"another syntax", Server([](StoreSCPSettings& s) { s.syntaxOption = " +xi "; }), line({"-aet", "STORE", "+xi"})},
      {"named by date and time, sorted",
       Server([](StoreSCPSettings& s) { s.nameByDateTime = s.sortIntoSubdirectories = true; }),
       line({"-aet", "STORE", "+xs", "-tn", "-sd"})},
      {"only sorted", Server([](StoreSCPSettings& s) { s.sortIntoSubdirectories = true; }),
       line({"-aet", "STORE", "+xs", "-sd"})},
      {"PDU at its lower bound", Server([](StoreSCPSettings& s) { s.pduSize = 4096; }),
       line({"-pdu", "4096", "-aet", "STORE", "+xs"})},
      {"PDU at its upper bound", Server([](StoreSCPSettings& s) { s.pduSize = 131072; }),
       line({"-pdu", "131072", "-aet", "STORE", "+xs"})},
      {"PDU beyond its bounds", Server([](StoreSCPSettings& s) { s.pduSize = 131073; }),
       line({"-aet", "STORE", "+xs"})},
      {"PDU below its bounds", Server([](StoreSCPSettings& s) { s.pduSize = 0; }), line({"-aet", "STORE", "+xs"})},
  };
  // The streamed name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(quillon::BuildStoreServerArguments(c.s), c.expected) << c.what;
}

// "-v" stays the value of -aet and "@dir" stays the value of -od, each as one element, and port
// 32767 comes out as "\"32767\"".
TEST(StoreServerCommands, AnOptionLikeTitleAndDirectoryStayOneValueEach) {
  StoreSCPSettings s;
  s.aeTitle = "-v";
  s.directory = "@dir";
  s.port = 32767;
  EXPECT_EQ(quillon::BuildStoreServerArguments(s), (Args{"DSTORESCP", "-aet", "-v", "+xs", "-fe", ".dcm", "-dhl", "-od",
                                                         "@dir", "\"127.0.0.1\"", "\"32767\""}));
}

}  // namespace
