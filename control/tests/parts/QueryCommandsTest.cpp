#include "control/QueryCommands.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quillon::FindSettings;
using quillon::QueryLevel;
using Args = std::vector<std::string>;

// Joins the argument groups in order, so an expected list can be written as head, return keys and
// tail.
Args Join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The five study return keys that follow the four query keys; with those four, the study level
// asks for nine.
const Args kStudyReturnKeys = {"-k",        "0008,0030", "-k",        "0010,0040", "-k",
                               "0010,0030", "-k",        "0020,000D", "-k",        "0020,0010"};
// The tail a default FindSettings gives: the called AE title, then the peer address and port, each
// wrapped in literal double quotes.
const Args kDefaultTail = {"-aec", "KORVASAET", "\"127.0.0.1\"", "\"104\""};

TEST(QueryCommands, StudyQueryWithEmptyOrStarArgumentsAsksForNineReturnKeys) {
  // Both value sets trim to empty or "*", so every query key goes out bare, as a return key.
  for (const Args& values : {Args{"", "", "", ""}, Args{"*", " * ", "\t", "*"}}) {
    auto args = quillon::BuildFindArguments(QueryLevel::Study, values, FindSettings{});
    EXPECT_EQ(args, Join({{"DFINDSCU", "--study", "-k", "0008,0052=STUDY", "-k", "0010,0020", "-k", "0010,0010", "-k",
                           "0008,0020", "-k", "0008,0061"},
                          kStudyReturnKeys,
                          kDefaultTail}));
  }
}

TEST(QueryCommands, ArgumentKeysAreTrimmedAndStayOneArgument) {
  auto args = quillon::BuildFindArguments(QueryLevel::Study, {" P 1 ", " Smi* ", "20240101-", "-CT"}, FindSettings{});
  // Elements 4 to 11 are the four query pairs that follow "DFINDSCU", "--study" and the level
  // pair. Inner blanks, wildcards and leading dashes all stay inside one element.
  EXPECT_EQ(Args(args.begin() + 4, args.begin() + 12),
            (Args{"-k", "0010,0020=P 1", "-k", "0010,0010=Smi*", "-k", "0008,0020=20240101-", "-k", "0008,0061=-CT"}));
}

TEST(QueryCommands, SeriesAndImageLevels) {
  // Series level takes the study UID and the modality; an empty modality is asked for as a bare
  // return key.
  auto series = quillon::BuildFindArguments(QueryLevel::Series, {"1.2.3", ""}, FindSettings{});
  EXPECT_EQ(series,
            Join({{"DFINDSCU", "--study", "-k", "0008,0052=SERIES", "-k", "0020,000D=1.2.3", "-k", "0008,0060", "-k",
                   "0020,000E", "-k", "0020,0011", "-k", "0008,103E", "-k", "0008,0021", "-k", "0008,0031"},
                  kDefaultTail}));
  auto image = quillon::BuildFindArguments(QueryLevel::Image, {"1.2.3", "1.2.3.4", "MR"}, FindSettings{});
  EXPECT_EQ(image,
            Join({{"DFINDSCU", "--study", "-k", "0008,0052=IMAGE", "-k", "0020,000D=1.2.3", "-k", "0020,000E=1.2.3.4",
                   "-k", "0008,0060=MR", "-k", "0020,0011", "-k", "0020,0013", "-k", "0008,0018"},
                  kDefaultTail}));
}

TEST(QueryCommands, SettingsAtAndBeyondTheirBounds) {
  struct Case {
    const char* what;
    FindSettings s;
    Args tail;  // what follows the return keys
  };
  // Starts from the default FindSettings and applies one change, so each case lists only what
  // differs.
  auto with = [](auto change) {
    FindSettings s;
    change(s);
    return s;
  };
  // Most cases clear the default called title, so the tail shows only what the case sets. Timeouts
  // go out from 1 to 999 and are dropped at 0 or 1000. An ACSE timeout of 30 is dropped as well.
  // PDU sizes go out from 4096 to 131072 only. -aec comes before -aet.
  const Case cases[] = {
      {"no AE titles", with([](FindSettings& s) { s.calledAETitle = ""; }), {"\"127.0.0.1\"", "\"104\""}},
      {"both AE titles",
       with([](FindSettings& s) {
         s.callingAETitle = "ME";
         s.calledAETitle = "A B";
       }),
       {"-aec", "A B", "-aet", "ME", "\"127.0.0.1\"", "\"104\""}},
      {"calling only",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         // A calling title that looks like an option still goes out as the value after -aet.
         s.callingAETitle = "-v";
       }),
       {"-aet", "-v", "\"127.0.0.1\"", "\"104\""}},
      {"timeouts at their upper bound",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.timeout = 999;
         s.acseTimeout = 999;
         s.dimseTimeout = 999;
       }),
       {"-to", "999", "-ta", "999", "-td", "999", "\"127.0.0.1\"", "\"104\""}},
      {"timeouts at their lower bound",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.timeout = 1;
         s.acseTimeout = 1;
         s.dimseTimeout = 1;
       }),
       {"-to", "1", "-ta", "1", "-td", "1", "\"127.0.0.1\"", "\"104\""}},
      {"timeouts beyond or at the defaults",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.timeout = 1000;
         s.acseTimeout = 30;
         s.dimseTimeout = 0;
       }),
       {"\"127.0.0.1\"", "\"104\""}},
      {"ACSE beyond",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.acseTimeout = 1000;
       }),
       {"\"127.0.0.1\"", "\"104\""}},
      {"PDU at its bounds",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.pduSize = 4096;
       }),
       {"-pdu", "4096", "\"127.0.0.1\"", "\"104\""}},
      {"PDU upper bound",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.pduSize = 131072;
       }),
       {"-pdu", "131072", "\"127.0.0.1\"", "\"104\""}},
      {"PDU default or beyond",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.pduSize = 4095;
       }),
       {"\"127.0.0.1\"", "\"104\""}},
      {"PDU above",
       with([](FindSettings& s) {
         s.calledAETitle = "";
         s.pduSize = 131073;
       }),
       {"\"127.0.0.1\"", "\"104\""}},
      {"peer and port go out literally, unchecked",
       with([](FindSettings& s) {
         // Address and port are only quoted: "-X *" keeps its blank and star, and -5 becomes "-5"
         // in quotes.
         s.calledAETitle = "";
         s.ip = "-X *";
         s.port = -5;
       }),
       {"\"-X *\"", "\"-5\""}},
  };
  for (const auto& c : cases) {
    // With no values, the image level has a 16-element head: "DFINDSCU", "--study", the level pair
    // and six key pairs. So the tail starts at index 16.
    auto args = quillon::BuildFindArguments(QueryLevel::Image, {}, c.s);
    EXPECT_EQ(Args(args.begin() + 16, args.end()), c.tail) << c.what;
  }
}

TEST(QueryCommands, AnAETitleBeginningWithAtIsPassedAsOneLiteralValue) {
  FindSettings s;
  s.calledAETitle = "@keys";
  s.callingAETitle = "@x";
  auto args = quillon::BuildFindArguments(QueryLevel::Study, {}, s);
  // An argument starting with "@" goes out unchanged as the element right after its flag.
  auto at = std::find(args.begin(), args.end(), "-aec");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "@keys");
  at = std::find(args.begin(), args.end(), "-aet");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "@x");
}

}  // namespace
