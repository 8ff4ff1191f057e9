/*
 * Checks the argument vectors that BuildEchoArguments, BuildServerEchoArguments and
 * BuildStoreArguments build from settings. Each case starts from a default settings value, changes
 * a few fields in a lambda, and compares the whole vector, so both the order of the options and
 * their presence are fixed. In the expected lines the program name comes first, then the options,
 * and the quoted host, port and file come last. Titles are passed as separate values without
 * quotes. A number outside its accepted range removes its option instead of being clamped.
 */
#include "control/EchoStoreCommands.h"

#include <gtest/gtest.h>

namespace {

using quillon::EchoSettings;
using quillon::StoreSettings;
using Args = std::vector<std::string>;

// Default-constructs the settings and applies the change, so each case differs from the defaults
// only in the fields it names.
template <class Settings, class Change>
Settings With(Change change) {
  Settings s;
  change(s);
  return s;
}

// The cases place the accepted ranges at 1..999 seconds for the timeout and 4096..131072 for the
// PDU size. One step past either end, such as 1000, 131073 or 4095, drops the option together with
// its value.
TEST(EchoCommands, UserEchoAtAndBeyondTheBoundsOfItsSettings) {
  struct Case {
    const char* what;
    EchoSettings s;
    Args expected;
  };
  // With only the host set, the line keeps the default port 104 and has no options. This means the
  // default timeout and PDU size are outside the accepted ranges.
  const Case cases[] = {
      {"defaults leave out -pdu, -to and the titles",
       With<EchoSettings>([](EchoSettings& s) { s.host = "h"; }),
       {"DECHOSCU", "\"h\"", "\"104\""}},
      {"both titles",
       With<EchoSettings>([](EchoSettings& s) {
         s.host = "h";
         s.callingAETitle = "ME";
         s.calledAETitle = "A B";
       }),
       {"DECHOSCU", "-aet", "ME", "-aec", "A B", "\"h\"", "\"104\""}},
      {"only the called title",
       With<EchoSettings>([](EchoSettings& s) {
         s.host = "h";
         s.calledAETitle = "PEER";
       }),
       {"DECHOSCU", "-aec", "PEER", "\"h\"", "\"104\""}},
      {"timeout and PDU at their lower bounds",
       With<EchoSettings>([](EchoSettings& s) {
         s.host = "h";
         s.timeout = 1;
         s.pduSize = 4096;
       }),
       {"DECHOSCU", "-pdu", "4096", "-to", "1", "\"h\"", "\"104\""}},
      {"timeout and PDU at their upper bounds",
       With<EchoSettings>([](EchoSettings& s) {
         s.host = "h";
         s.timeout = 999;
         s.pduSize = 131072;
       }),
       {"DECHOSCU", "-pdu", "131072", "-to", "999", "\"h\"", "\"104\""}},
      {"timeout and PDU beyond their bounds",
       With<EchoSettings>([](EchoSettings& s) {
         s.host = "h";
         s.timeout = 1000;
         s.pduSize = 131073;
       }),
       {"DECHOSCU", "\"h\"", "\"104\""}},
      {"PDU below its bound",
       With<EchoSettings>([](EchoSettings& s) {
         s.host = "h";
         s.pduSize = 4095;
       }),
       {"DECHOSCU", "\"h\"", "\"104\""}},
      {"an option-like host and title stay literal values",
       With<EchoSettings>([](EchoSettings& s) {
         // A host that starts with '-' still comes after all options and is quoted. A title such
         // as "@f" is passed unchanged as the value after -aet.
         s.host = "-X *";
         s.port = 32767;
         s.callingAETitle = "@f";
       }),
       {"DECHOSCU", "-aet", "@f", "\"-X *\"", "\"32767\""}},
  };
  // Streaming c.what names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(quillon::BuildEchoArguments(c.s), c.expected) << c.what;
}

TEST(EchoCommands, ProbeAndStopOfTheOwnServerAskOnTheLocalMachine) {
  EXPECT_EQ(quillon::BuildServerEchoArguments("STORE", 1104),
            (Args{"DECHOSCU", "-aet", "STORE", "-aec", "STORE", "\"127.0.0.1\"", "\"1104\""}));
  EXPECT_EQ(quillon::BuildServerEchoArguments("", 104),
            (Args{"DECHOSCU", "-aet", "", "-aec", "", "\"127.0.0.1\"", "\"104\""}))
      << "an empty title stays an empty value";
  EXPECT_EQ(quillon::BuildServerEchoArguments("-v *", 104),
            (Args{"DECHOSCU", "-aet", "-v *", "-aec", "-v *", "\"127.0.0.1\"", "\"104\""}));
  // How long the run waits for a busy server to take its association; the program's own 30 stays off.
  EXPECT_EQ(quillon::BuildServerEchoArguments("STORE", 1104, 30),
            (Args{"DECHOSCU", "-aet", "STORE", "-aec", "STORE", "\"127.0.0.1\"", "\"1104\""}));
  // The optional third argument adds -ta only when it differs from 30. Here 5 gives "-ta 5" after
  // the titles and before the host.
  EXPECT_EQ(quillon::BuildServerEchoArguments("STORE", 1104, 5),
            (Args{"DECHOSCU", "-aet", "STORE", "-aec", "STORE", "-ta", "5", "\"127.0.0.1\"", "\"1104\""}));
}

TEST(StoreCommands, StoreAtAndBeyondTheBoundsOfItsSettings) {
  struct Case {
    const char* what;
    StoreSettings s;
    Args expected;
  };
  // Host, port and file are always set, so each case varies only the options, and every expected
  // line ends with the same three quoted parameters.
  auto with = [](auto change) {
    StoreSettings s;
    s.host = "h";
    s.port = 2;
    s.file = "/d/f.dcm";
    change(s);
    return s;
  };
  const Args tail = {"\"h\"", "\"2\"", "\"/d/f.dcm\""};
  // Builds an expected line as the program name, then the given options, then the fixed tail.
  auto line = [&tail](Args options) {
    Args args = {"DSTORESCU"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const Case cases[] = {
      {"defaults: only the default syntax", with([](StoreSettings&) {}), line({"-xs"})},
      {"every option set, in the order of the line", with([](StoreSettings& s) {
         s.pduSize = 131072;
         s.callingAETitle = "ME";
         s.calledAETitle = "A B";
         s.timeout = 5;
         s.acseTimeout = 31;
         s.dimseTimeout = 7;
         // The padded " -xe " is expected trimmed to "-xe" and placed last among the options. When
         // no syntax is set, "-xs" takes that place.
         s.syntaxOption = " -xe ";
       }),
       line({"-pdu", "131072", "-aet", "ME", "-aec", "A B", "-to", "5", "-ta", "31", "-td", "7", "-xe"})},
      {"timeouts at their upper bound",
       with([](StoreSettings& s) { s.timeout = s.acseTimeout = s.dimseTimeout = 999; }),
       line({"-to", "999", "-ta", "999", "-td", "999", "-xs"})},
      {"timeouts beyond their upper bound",
       with([](StoreSettings& s) { s.timeout = s.acseTimeout = s.dimseTimeout = 1000; }), line({"-xs"})},
      {"timeouts not set", with([](StoreSettings& s) { s.timeout = s.acseTimeout = s.dimseTimeout = 0; }),
       line({"-xs"})},
      {"the refused syntax goes out as set", with([](StoreSettings& s) { s.syntaxOption = " -xd "; }), line({"-xd"})},
  };
  for (const auto& c : cases) EXPECT_EQ(quillon::BuildStoreArguments(c.s), c.expected) << c.what;
}

TEST(StoreCommands, AFileWithBlanksOrAnOptionLikeNameStaysOneLiteralParameter) {
  StoreSettings s;
  s.host = "peer";
  s.file = "/my dir/-x *.dcm";
  const Args args = quillon::BuildStoreArguments(s);
  EXPECT_EQ(args.back(), "\"/my dir/-x *.dcm\"");
  // Five entries are the program name, the default -xs, and the quoted host, port and file. The
  // blanks and the leading '-' in the file name add no further entries.
  EXPECT_EQ(args.size(), 5u);
}

}  // namespace
