// Names made from peer values in the object's character set: the sorted directories are UTF-8, the
// received-file line names the file that lies on disk, and a value that cannot be converted (or
// converts to a control character) is no name.
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CapturedOutput;
using storetest::CountOccurrences;
using storetest::InProcessServer;

TEST(StoreServerNaming, SortedDirectoriesAreUtf8FromTheObjectsCharacterSet) {
  TempDir src, out, logs;
  struct Case {
    const char* uid;
    const char* characterSet;  // nullptr: the generator's ISO_IR 100
    std::string patientId;
    std::string directory;  // the patient level, in UTF-8
  };
  const std::vector<Case> cases = {
      {"1.2.3.20.1", nullptr, "M\xdcLLER", "M\xc3\x9cLLER"},
      {"1.2.3.20.2", "ISO_IR 192", "J\xc3\x96RG", "J\xc3\x96RG"},
      {"1.2.3.20.3", "ISO 2022 IR 100", "S\xd8REN", "S\xc3\x98REN"},
      {"1.2.3.20.4", "ISO_IR 144", "\xb8\xd2\xd0\xdd", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd"},  // Cyrillic
      {"1.2.3.20.5", "", "M\xdcLLER", "NOID"},        // default repertoire: no such byte
      {"1.2.3.20.6", "ISO_IR 192", "A\xff", "NOID"},  // no UTF-8
      {"1.2.3.20.7", nullptr,
       "A\x85"
       "B",
       "NOID"},                                    // Latin-1 0x85 is the control NEL
      {"1.2.3.20.8", nullptr, "\xdc/..", "NOID"},  // converted, still a separator
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    TestObject spec;
    spec.instanceUid = c.uid;
    spec.patientId = c.patientId;
    spec.patientName = "X";
    if (c.characterSet) spec.extra["SpecificCharacterSet"] = c.characterSet;
    files.push_back(src.File(std::string(c.uid) + ".src"));
    std::string error;
    ASSERT_TRUE(WriteDicom(spec, files.back(), &error)) << error;
  }

  StoreServerSettings s;
  s.storage.outputDirectory = out.Path();
  s.storage.extension = ".dcm";
  s.storage.sortIntoSubdirectories = true;
  InProcessServer server(s);
  CapturedOutput captured(logs.File("server.log"));
  std::vector<std::string> argv = {"storescu", "-aet", "TESTSCU", "-aec", "KORVANTIS", "127.0.0.1", "PORT"};
  argv.insert(argv.end(), files.begin(), files.end());
  RunResult peer = server.Serve(argv, 1, logs.File("peer.log"));
  captured.Restore();
  const std::string text = captured.Text();
  ASSERT_EQ(peer.exitCode, 0) << peer.output;

  for (const Case& c : cases) {
    const std::string path = out.Path() + "/CT/20240101/" + c.directory + "/" + c.uid + ".dcm";
    EXPECT_TRUE(FileExists(path)) << c.uid << "\n" << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + path + ">\r\n"), 1) << c.uid << "\n" << text;
  }
  // Every name the server made is UTF-8 (and so is every line it printed).
  for (const std::string& f : ListFiles(out.Path())) {
    for (size_t i = 0; i < f.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(f[i]);
      const bool lead2 =
          b >= 0xc2 && b <= 0xdf && i + 1 < f.size() && (static_cast<unsigned char>(f[i + 1]) & 0xc0) == 0x80;
      EXPECT_TRUE(b < 0x80 || lead2 || (b & 0xc0) == 0x80) << f;
    }
  }
}
