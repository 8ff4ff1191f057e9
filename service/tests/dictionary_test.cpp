// The dictionary korvantis starts with: the table built into it holds what the toolkit's text files
// hold, entry for entry; dumps name every kind of tag as those files do; the files named in
// DCMDICTPATH still go on top in their order (missing and broken ones as the toolkit has them);
// and no run reads the toolkit's text files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dctk.h"
#include "find_fixture_peer.h"
#include "built_in_dictionary.h"
#include "dataset_dump.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::RunOptions;
using testsupport::RunProcess;
using testsupport::RunResult;

namespace {

std::vector<std::string> TextDictionaries() {
  std::vector<std::string> files;
  std::istringstream in(QUILLON_TEXT_DICTIONARIES);
  std::string f;
  while (std::getline(in, f, ':'))
    if (!f.empty()) files.push_back(f);
  return files;
}

// The dictionary as the toolkit makes it from its text files (what korvantis used to load).
void LoadTextDictionaries(DcmDataDictionary& dict) {
  const std::vector<std::string> files = TextDictionaries();
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) ASSERT_TRUE(dict.loadDictionary(f.c_str(), OFTrue)) << f;
}

std::string Text(const char* s) { return s ? std::string("\"") + s + "\"" : "null"; }

std::string Describe(const DcmDictEntry& e) {
  char tags[64];
  snprintf(tags, sizeof tags, "(%04x-%d-%04x,%04x-%d-%04x)", e.getGroup(), e.getGroupRangeRestriction(),
           e.getUpperGroup(), e.getElement(), e.getElementRangeRestriction(), e.getUpperElement());
  return std::string(tags) + " " + DcmVR(e.getEVR()).getVRName() + " " + Text(e.getTagName()) + " vm " +
         std::to_string(e.getVMMin()) + "-" + std::to_string(e.getVMMax()) + " " + Text(e.getStandardVersion()) +
         " creator " + Text(e.getPrivateCreator());
}

TEST(BuiltInDictionary, HoldsTheTextFilesEntryForEntryAndInTheirOrder) {
  DcmDataDictionary text(OFFalse, OFFalse);
  LoadTextDictionaries(text);
  DcmDataDictionary built(OFFalse, OFFalse);
  AddBuiltInDictionary(built);

  ASSERT_GT(text.numberOfEntries(), 7000);  // the public and the private dictionary
  EXPECT_EQ(built.numberOfNormalTagEntries(), text.numberOfNormalTagEntries());
  EXPECT_EQ(built.numberOfRepeatingTagEntries(), text.numberOfRepeatingTagEntries());
  for (auto it = text.normalBegin(); it != text.normalEnd(); ++it) {
    const DcmDictEntry* found = built.findEntry((*it)->getKey(), (*it)->getPrivateCreator());
    ASSERT_NE(found, nullptr) << Describe(**it);
    EXPECT_EQ(Describe(*found), Describe(**it));
  }
  // Lookups walk the repeating entries in order and take the first range that holds the tag.
  auto a = text.repeatingBegin();
  auto b = built.repeatingBegin();
  for (; a != text.repeatingEnd() && b != built.repeatingEnd(); ++a, ++b) EXPECT_EQ(Describe(**b), Describe(**a));
}

// Little endian implicit bytes of one element, as a peer sends them: the reader takes the
// representation from the dictionary.
void Implicit(std::string& out, Uint16 group, Uint16 element, const std::string& value) {
  auto u16 = [&](Uint16 v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  u16(group);
  u16(element);
  u16(static_cast<Uint16>(value.size()));
  u16(0);
  out += value;
}

// Tag ("(gggg,eeee)") to the name its dump line shows.
std::map<std::string, std::string> DumpNames(const std::string& dump) {
  std::map<std::string, std::string> names;
  const std::regex line(R"(^(\([0-9a-fA-F]{4},[0-9a-fA-F]{4}\)) .* # +[0-9]+, *[0-9]+ (.*?)\r?$)");
  std::istringstream in(dump);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) names[m[1]] = m[2];
  }
  return names;
}

struct NameCase {
  Uint16 group, element;
  const char* creator;  // the private creator of the block, or nullptr
  const char* name;     // what the dump shows
};

// Every kind of entry the files hold: plain public tags, the three renamed ones, repeating groups
// and elements, odd/even ranges, private tags of a block (in a plain and a repeating group),
// private creators, group lengths, and tags no entry holds.
const NameCase kNameCases[] = {
    {0x0003, 0x0010, nullptr, "IllegalPrivateCreator"},
    {0x0008, 0x0000, nullptr, "GenericGroupLength"},
    {0x0008, 0x0020, nullptr, "StudyDate"},
    {0x0008, 0x0052, nullptr, "QueryRetrieveLevel"},
    {0x0009, 0x0010, nullptr, "PrivateCreator"},
    {0x0009, 0x0011, nullptr, "PrivateCreator"},
    {0x0009, 0x1001, "GEMS_IDEN_01", "FullFidelity"},
    {0x0009, 0x1104, "GEMS_IDEN_01", "ProductId"},
    {0x0010, 0x0010, nullptr, "PatientsName"},
    {0x0010, 0x0030, nullptr, "PatientsBirthDate"},
    {0x0010, 0x0040, nullptr, "PatientsSex"},
    {0x0011, 0x0000, nullptr, "PrivateGroupLength"},
    {0x0020, 0x000D, nullptr, "StudyInstanceUID"},
    {0x0020, 0x3100, nullptr, "RETIRED_SourceImageIDs"},
    {0x0020, 0x31FE, nullptr, "RETIRED_SourceImageIDs"},
    {0x0020, 0x31FF, nullptr, "Unknown Tag & Data"},  // a plain range holds its even elements only
    {0x0028, 0x0106, nullptr, "SmallestImagePixelValue"},
    {0x0028, 0x1201, nullptr, "RedPaletteColorLookupTableData"},
    {0x0029, 0x0010, nullptr, "PrivateCreator"},
    {0x0029, 0x1001, "NO SUCH CREATOR", "Unknown Tag & Data"},
    {0x0041, 0x0000, nullptr, "PrivateGroupLength"},
    {0x0077, 0x0001, nullptr, "Unknown Tag & Data"},
    {0x5000, 0x0005, nullptr, "RETIRED_CurveDimensions"},
    {0x50FE, 0x0030, nullptr, "RETIRED_AxisUnits"},
    {0x6000, 0x0010, nullptr, "OverlayRows"},
    {0x6001, 0x0010, nullptr, "PrivateCreator"},
    {0x6001, 0x1010, "PAPYRUS 3.0", "OverlayRows"},
    {0x6002, 0x0011, nullptr, "OverlayColumns"},
    {0x60FF, 0x0010, nullptr, "PrivateCreator"},
    {0x60FF, 0x1010, "PAPYRUS 3.0", "OverlayRows"},
};

// A find response read from the wire, dumped: the names of its lines are those of the text files
// (with our names for the three patient attributes), for every kind of entry.
TEST(BuiltInDictionary, DumpsNameEveryKindOfTagAsTheTextFilesDo) {
  // The creators of the private blocks go first in their group, as a peer writes them.
  std::map<std::pair<Uint16, Uint16>, std::string> elements;
  for (const NameCase& c : kNameCases) {
    if (c.creator) {
      std::string creator = c.creator;
      if (creator.size() % 2) creator += ' ';
      elements[{c.group, static_cast<Uint16>(c.element >> 8)}] = creator;
    }
    if (!elements.count({c.group, c.element})) elements[{c.group, c.element}] = "1234";
  }
  std::string bytes;
  for (const auto& [tag, value] : elements) Implicit(bytes, tag.first, tag.second, value);
  DcmDataset dataset;
  DcmInputBufferStream in;
  in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  in.setEos();
  dataset.transferInit();
  ASSERT_TRUE(dataset.read(in, EXS_LittleEndianImplicit).good());
  dataset.transferEnd();
  const std::map<std::string, std::string> dumped = DumpNames(DatasetDump(dataset));

  DcmDataDictionary text(OFFalse, OFFalse);
  LoadTextDictionaries(text);
  const std::map<std::string, std::string> ours = {
      {"PatientName", "PatientsName"}, {"PatientBirthDate", "PatientsBirthDate"}, {"PatientSex", "PatientsSex"}};
  for (const NameCase& c : kNameCases) {
    char tag[16];
    snprintf(tag, sizeof tag, "(%04x,%04x)", c.group, c.element);
    SCOPED_TRACE(tag);
    ASSERT_TRUE(dumped.count(tag)) << DatasetDump(dataset);
    EXPECT_EQ(dumped.at(tag), c.name);
    // The table says what the text files say.
    const DcmDictEntry* e = text.findEntry(DcmTagKey(c.group, c.element), c.creator);
    std::string fromText = e ? e->getTagName() : "Unknown Tag & Data";
    if (!c.creator && ours.count(fromText)) fromText = ours.at(fromText);
    EXPECT_EQ(fromText, c.name);
  }
}

RunResult RunKorvantis(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{KORVANTIS_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env = env;
  options.timeout = testsupport::Seconds(60);
  return RunProcess(argv, options);
}

std::string WriteFile(const testsupport::TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// One pending find response, sent little endian implicit: what the program's dictionary says about
// each tag decides its representation and its name.
std::shared_ptr<DcmDataset> Answer() {
  auto ds = MakeIdentifier({{DCM_StudyDate, "20240101"},
                            {DCM_StudyTime, "101010"},
                            {DCM_AccessionNumber, "A1"},
                            {DCM_PatientName, "DOE^J"},
                            {DCM_PatientID, "P1"}});
  ds->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "OUR CREATOR");
  ds->putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), "VALUE1");
  return ds;
}

TEST(DictionaryPath, FilesGoOnTopOfTheBuiltInDictionaryInTheirOrder) {
  testsupport::TempDir dir;
  const std::string first = WriteFile(dir, "first.dic",
                                      "# one of the user's files\n"
                                      "(0008,0020)\tDA\tFirstDate\t1\tUSER\n"
                                      "(0008,0030)\tTM\tFirstTime\t1\tUSER\n"
                                      "(0010,0010)\tPN\tUsersPatientName\t1\tUSER\n");
  const std::string second = WriteFile(dir, "second.dic",
                                       "(0008,0020)\tDA\tSecondDate\t1\tUSER\n"
                                       "(0009,\"OUR CREATOR\",01)\tLO\tOurValue\t1\tPrivateTag\n");
  // A bad line spoils the file's standing, not its good lines.
  const std::string broken = WriteFile(dir, "broken.dic",
                                       "(0008,0050)\tSH\tBrokenFilesAccession\t1\tUSER\n"
                                       "(zzzz,0010)\tLO\tBad\t1\tUSER\n");
  const std::string brokenLine = "DcmDataDictionary: " + broken + ": bad Tag field (line 2): (zzzz,0010)\r\n";

  struct Case {
    const char* what;
    std::string path;  // DCMDICTPATH; "-" for none
    std::string messages;
    int exitCode;
    std::map<std::string, std::string> names;  // tag -> name in the dump, when the run goes on
  };
  const std::map<std::string, std::string> builtIn = {
      {"(0008,0020)", "StudyDate"},      {"(0008,0030)", "StudyTime"},          {"(0008,0050)", "AccessionNumber"},
      {"(0009,0010)", "PrivateCreator"}, {"(0009,1001)", "Unknown Tag & Data"}, {"(0010,0010)", "PatientsName"},
      {"(0010,0020)", "PatientID"}};
  auto with = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> names = builtIn;
    for (const auto& [tag, name] : changes) names[tag] = name;
    return names;
  };
  const std::vector<Case> cases = {
      {"unset", "-", "", 0, builtIn},
      {"empty", "", "", 0, builtIn},
      {"first then second", first + ":" + second, "", 0,
       with({{"(0008,0020)", "SecondDate"}, {"(0008,0030)", "FirstTime"}, {"(0009,1001)", "OurValue"}})},
      {"second then first", second + ":" + first, "", 0,
       with({{"(0008,0020)", "FirstDate"}, {"(0008,0030)", "FirstTime"}, {"(0009,1001)", "OurValue"}})},
      {"a missing file is reported and passed over", "/nonexistent/missing.dic:" + first,
       "DcmDataDictionary: Cannot open file: /nonexistent/missing.dic\r\n", 0,
       with({{"(0008,0020)", "FirstDate"}, {"(0008,0030)", "FirstTime"}})},
      {"a broken file alone ends the run",
       broken,
       brokenLine + "KORVANTIS: no data dictionary loaded: check the environment variable DCMDICTPATH\r\n",
       1,
       {}},
      {"a good file after a broken one", broken + ":" + first, brokenLine, 0,
       with({{"(0008,0020)", "FirstDate"}, {"(0008,0030)", "FirstTime"}, {"(0008,0050)", "BrokenFilesAccession"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FindScript script;
    script.pending = {Answer()};
    script.acceptSyntaxes = {UID_LittleEndianImplicitTransferSyntax};
    FindFixturePeer peer(script);
    RunResult r = RunKorvantis(
        {"DFINDSCU", "--study", "-k", "0010,0020", "-aec", "ANY", testsupport::kLoopback, std::to_string(peer.port())},
        {c.path == "-" ? "-DCMDICTPATH" : "DCMDICTPATH=" + c.path});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.output.substr(0, c.messages.size()), c.messages) << r.output;
    if (c.exitCode != 0) {
      EXPECT_EQ(r.output, c.messages);
      continue;
    }
    EXPECT_THAT(r.output, HasSubstr("RESPONSE: 1 (Pending)\r\n"));
    EXPECT_THAT(r.output,
                HasSubstr("(0009,1001) " + std::string(c.names.at("(0009,1001)") == "OurValue" ? "LO" : "??")));
    EXPECT_EQ(DumpNames(r.output), c.names) << r.output;
  }
}

// The toolkit would read its text dictionary by itself on first use, from DCMDICTPATH or its
// default list; a run opens no such file but those DCMDICTPATH names.
TEST(DictionaryPath, NoRunReadsTheToolkitsTextDictionary) {
  testsupport::TempDir dir;
  const std::string extra = WriteFile(dir, "extra.dic", "(0008,0020)\tDA\tExtraDate\t1\tUSER\n");
  const std::string port = std::to_string(testsupport::PickFreePort());
  for (const std::string& env : {std::string("-DCMDICTPATH"), std::string("DCMDICTPATH="), "DCMDICTPATH=" + extra}) {
    SCOPED_TRACE(env);
    const std::string trace = dir.File("trace.txt");
    std::vector<std::string> argv = {"strace", "-f",  "-qq",         "-e",       "trace=open,openat,openat2",
                                     "-o",     trace, KORVANTIS_BIN, "DECHOSCU", "127.0.0.1",
                                     port};
    RunOptions options;
    options.env = {env};
    RunResult r = RunProcess(argv, options);
    ASSERT_THAT(r.output, HasSubstr("Association Request Failed")) << "strace is needed (scripts/setup)\n" << r.output;
    std::ifstream in(trace);
    const std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_THAT(opened, HasSubstr("openat(")) << "nothing traced";
    for (const std::string& f : TextDictionaries()) EXPECT_THAT(opened, Not(HasSubstr("\"" + f + "\""))) << f;
    if (env == "DCMDICTPATH=" + extra) {
      EXPECT_THAT(opened, HasSubstr("\"" + extra + "\""));
    }
  }
}

}  // namespace
