// Writing received objects when things go wrong: a disk that fills up part-way, data sets that
// arrive cut short or as garbage in bit-preserving mode, and how often a file is opened on its
// way into place. In every failure the peer gets a failure status, nothing is announced, no
// stray file stays behind and an earlier copy of the same instance is kept.
#include <sys/inotify.h>

#include <map>
#include <random>
#include <thread>

#include "service/tests/small_disk.h"
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CapturedOutput;
using storetest::CountOccurrences;
using storetest::InProcessServer;
using storetest::SmallDisk;

namespace {

const char* kCtUid = "1.2.826.0.1.3680043.2.1143.16";

StoreServerSettings ServerIn(const std::string& dir, bool bitPreserving, bool writeDataset = false) {
  StoreServerSettings s;
  s.storage.outputDirectory = dir;
  s.storage.extension = ".dcm";
  s.storage.bitPreserving = bitPreserving;
  s.storage.writeDataset = writeDataset;
  return s;
}

std::string MakeCt(const TempDir& src, const std::string& name, const std::string& uid, int rows, int columns,
                   const std::string& patientId = "PID016") {
  TestObject spec;
  spec.instanceUid = uid;
  spec.rows = rows;
  spec.columns = columns;
  spec.patientId = patientId;
  const std::string path = src.File(name);
  std::string error;
  EXPECT_TRUE(WriteDicom(spec, path, &error)) << error;
  return path;
}

std::vector<std::string> StoreScu(const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"storescu", "-v", "-aet", "TESTSCU", "-aec", "KORVANTIS", "127.0.0.1", "PORT"};
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

// A store client that sends data set bytes exactly as given (the toolkit's senders parse what
// they send): a well-formed C-STORE command, then the bytes in PDVs, the last one flagged last.
// Records the status of every response (-1: none came).
struct RawStoreClient {
  int port = 0;
  std::vector<std::string> dataSets;
  std::vector<int> statuses;

  void Run() {
    T_ASC_Network* net = nullptr;
    ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &net);
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, 16384);
    ASC_setAPTitles(params, "RAWSCU", "KORVANTIS", NULL);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* xfer[] = {UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_CTImageStorage, xfer, 1);
    T_ASC_Association* assoc = nullptr;
    if (ASC_requestAssociation(net, params, &assoc).good()) {
      Uint16 messageId = 1;
      for (std::string& data : dataSets) statuses.push_back(Store(assoc, messageId++, data));
      if (ASC_releaseAssociation(assoc).bad()) ASC_abortAssociation(assoc);
    }
    if (assoc) ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
  }

  static int Store(T_ASC_Association* assoc, Uint16 messageId, std::string& data) {
    DcmDataset cmd;
    cmd.putAndInsertString(DCM_AffectedSOPClassUID, UID_CTImageStorage);
    cmd.putAndInsertUint16(DCM_CommandField, DIMSE_C_STORE_RQ);
    cmd.putAndInsertUint16(DCM_MessageID, messageId);
    cmd.putAndInsertUint16(DCM_Priority, 0);
    cmd.putAndInsertUint16(DCM_CommandDataSetType, 0x0102);
    cmd.putAndInsertString(DCM_AffectedSOPInstanceUID, kCtUid);
    TempDir scratch;
    const std::string cmdFile = scratch.File("cmd.raw");
    cmd.saveFile(cmdFile.c_str(), EXS_LittleEndianImplicit, EET_ExplicitLength, EGL_withGL);
    std::string command = ReadFile(cmdFile);
    DUL_PDV pdv{static_cast<unsigned long>(command.size()), 1, DUL_COMMANDPDV, OFTrue, command.data()};
    DUL_PDVLIST list{1, nullptr, 0, {}, &pdv};
    if (DUL_WritePDVs(&assoc->DULassociation, &list).bad()) return -1;
    const size_t piece = assoc->sendPDVLength > 0 ? assoc->sendPDVLength : 4096;
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      DUL_PDV d{static_cast<unsigned long>(n), 1, DUL_DATASETPDV, at + n == data.size(), &data[at]};
      DUL_PDVLIST dl{1, nullptr, 0, {}, &d};
      if (DUL_WritePDVs(&assoc->DULassociation, &dl).bad()) return -1;
    }
    T_DIMSE_Message reply;
    T_ASC_PresentationContextID id = 0;
    DcmDataset* detail = nullptr;
    OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 20, &id, &reply, &detail);
    delete detail;
    if (cond.bad() || reply.CommandField != DIMSE_C_STORE_RSP) return -1;
    return reply.msg.CStoreRSP.DimseStatus;
  }
};

// The data set of a file as it goes over the wire in explicit little endian.
std::string WireBytes(const std::string& file) { return storetest::BytesAfterMeta(file); }

}  // namespace

TEST(StoreServerWrite, BitPreservingKeepsOnlyCompleteDataSets) {
  TempDir src, logs;
  const std::string earlier = WireBytes(MakeCt(src, "earlier.dcm", kCtUid, 64, 64, "EARLIER"));
  const std::string later = WireBytes(MakeCt(src, "later.dcm", kCtUid, 64, 64, "LATER"));
  ASSERT_FALSE(earlier.empty());
  ASSERT_NE(earlier, later);

  std::string garbage(earlier.size(), '\0');
  std::mt19937 random(16);
  for (char& c : garbage) c = static_cast<char>(random());
  // Complete in itself, but only the first elements of the object: its UIDs never came.
  DcmDataset head;
  head.putAndInsertString(DCM_PatientName, "CUT^AT^AN^ELEMENT");
  head.putAndInsertString(DCM_PatientID, "CUT");
  head.saveFile(src.File("head.raw").c_str(), EXS_LittleEndianExplicit);
  const std::string headBytes = ReadFile(src.File("head.raw"));
  ASSERT_FALSE(headBytes.empty());

  struct Broken {
    const char* what;
    std::string bytes;
  };
  // Cut at even lengths: the toolkit refuses an odd fragment before the data set is looked at.
  auto cut = [&](size_t length) { return earlier.substr(0, length & ~size_t(1)); };
  const std::vector<Broken> broken = {
      {"cut at 50 %", cut(earlier.size() / 2)},
      {"cut at 99.9 %", cut(earlier.size() * 999 / 1000)},
      {"two bytes short", cut(earlier.size() - 2)},
      {"garbage of the same length", garbage},
      {"a complete data set without the object's UIDs", headBytes},
  };

  for (bool writeDataset : {false, true}) {
    SCOPED_TRACE(writeDataset ? "--write-dataset" : "with file meta information");
    TempDir out;
    const std::string stored = out.File(std::string("CT.") + kCtUid + ".dcm");
    InProcessServer server(ServerIn(out.Path(), true, writeDataset));
    auto dataSetOf = [&](const std::string& path) {
      return writeDataset ? ReadFile(path) : storetest::BytesAfterMeta(path);
    };

    RawStoreClient first;
    first.dataSets = {earlier};
    ServeClient(server, first, logs);
    ASSERT_EQ(first.statuses, std::vector<int>{0});
    ASSERT_TRUE(dataSetOf(stored) == earlier);
    const std::string before = ReadFile(stored);

    // Each broken data set on one association, then a good one on the same association.
    RawStoreClient second;
    for (const Broken& b : broken) second.dataSets.push_back(b.bytes);
    second.dataSets.push_back(later);
    const std::string text = ServeClient(server, second, logs);
    ASSERT_EQ(second.statuses.size(), broken.size() + 1) << text;
    for (size_t i = 0; i < broken.size(); ++i)
      EXPECT_EQ(second.statuses[i], STATUS_STORE_Error_CannotUnderstand) << broken[i].what << "\n" << text;
    EXPECT_EQ(second.statuses.back(), 0) << text;
    EXPECT_EQ(CountOccurrences(text, "storescp: Bad image file: " + stored + "\r\n"), static_cast<int>(broken.size()))
        << text;
    // Only the good one is announced and put in place; no temporary file stays behind.
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 1) << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + stored + ">\r\n"), 1) << text;
    EXPECT_TRUE(dataSetOf(stored) == later);
    EXPECT_EQ(ListFiles(out.Path()), std::vector<std::string>{stored});
    EXPECT_NE(before, ReadFile(stored));
  }
}

TEST(StoreServerWrite, BitPreservingRefusalKeepsTheEarlierCopyUntouched) {
  // The earlier copy's bytes stay exactly as they were while broken data sets are refused.
  TempDir src, logs, out;
  const std::string earlier = WireBytes(MakeCt(src, "earlier.dcm", kCtUid, 32, 32));
  InProcessServer server(ServerIn(out.Path(), true));
  RawStoreClient first;
  first.dataSets = {earlier};
  ServeClient(server, first, logs);
  const std::string stored = out.File(std::string("CT.") + kCtUid + ".dcm");
  const std::string before = ReadFile(stored);
  ASSERT_FALSE(before.empty());
  RawStoreClient second;
  second.dataSets = {earlier.substr(0, (earlier.size() / 2) & ~size_t(1)), std::string(earlier.size(), 'x')};
  ServeClient(server, second, logs);
  EXPECT_EQ(second.statuses,
            (std::vector<int>{STATUS_STORE_Error_CannotUnderstand, STATUS_STORE_Error_CannotUnderstand}));
  EXPECT_TRUE(ReadFile(stored) == before);
}

TEST(StoreServerWrite, FullDiskAnswersOutOfResourcesAndKeepsTheEarlierCopy) {
  struct Case {
    const char* what;
    bool bitPreserving;
    int rows, columns;  // of the object that no longer fits
  } cases[] = {
      {"normal, 33 KB into 32 KB", false, 128, 132},
      {"normal, 300 KB into 32 KB", false, 384, 400},
      {"bit-preserving, 33 KB into 32 KB", true, 128, 132},
      {"bit-preserving, 300 KB into 32 KB", true, 384, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(1024 * 1024);
    if (!disk.Ready()) GTEST_SKIP() << disk.Problem();
    TempDir src, logs;
    const std::string small = MakeCt(src, "small.dcm", kCtUid, 16, 16);
    const std::string big = MakeCt(src, "big.dcm", kCtUid, c.rows, c.columns);
    const std::string stored = disk.File(std::string("CT.") + kCtUid + ".dcm");
    InProcessServer server(ServerIn(disk.Path(), c.bitPreserving));

    RunResult first = server.Serve(StoreScu({small}), 1, logs.File("peer1.log"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string before = ReadFile(stored);
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(disk.LeaveFree(32 * 1024));
    CapturedOutput captured(logs.File("server.log"));
    RunResult full = server.Serve(StoreScu({big}), 1, logs.File("peer2.log"));
    captured.Restore();
    const std::string text = captured.Text();
    EXPECT_NE(full.output.find("Refused: OutOfResources"), std::string::npos) << full.output;
    EXPECT_NE(text.find("storescp: Cannot write image file: " + stored + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 0) << text;
    EXPECT_TRUE(ReadFile(stored) == before) << "the earlier copy was replaced";
    EXPECT_EQ(ListFiles(disk.Path()), (std::vector<std::string>{stored, disk.Filler()}));

    // With room again, the same object is stored and announced.
    disk.Unfill();
    CapturedOutput again(logs.File("server2.log"));
    RunResult room = server.Serve(StoreScu({big}), 1, logs.File("peer3.log"));
    again.Restore();
    EXPECT_EQ(room.exitCode, 0) << room.output;
    EXPECT_EQ(CountOccurrences(again.Text(), "DSCP::FR::<" + stored + ">\r\n"), 1) << again.Text();
    EXPECT_EQ(storetest::CanonicalDataset(stored), storetest::CanonicalDataset(big));
  }
}

TEST(StoreServerWrite, EachFileIsWrittenThroughTheDescriptorThatCreatedIt) {
  // Opening the temporary file a second time with truncation makes the file system start
  // write-back at every close; the file is created once, written and closed once.
  for (bool bitPreserving : {false, true}) {
    SCOPED_TRACE(bitPreserving ? "bit-preserving" : "normal");
    TempDir src, logs, out;
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i)
      files.push_back(MakeCt(src, std::to_string(i) + ".dcm", std::string(kCtUid) + "." + std::to_string(i), 32, 32));
    InProcessServer server(ServerIn(out.Path(), bitPreserving));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out.Path().c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    CapturedOutput captured(logs.File("server.log"));
    RunResult peer = server.Serve(StoreScu(files), 1, logs.File("peer.log"));
    captured.Restore();
    ASSERT_EQ(peer.exitCode, 0) << peer.output;

    std::map<std::string, std::map<uint32_t, int>> events;  // temporary name -> event -> count
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0) {
          for (uint32_t kind : {IN_OPEN, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE})
            if (e->mask & kind) ++events[e->name][kind];
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    close(watch);
    // Unnamed files are made one object ahead: the last one, made for an object that did not
    // come, was closed when the association ended.
    const bool unnamed = !events.empty() && events.begin()->first[0] == '#';
    ASSERT_EQ(events.size(), files.size() + (unnamed ? 1 : 0));
    for (auto& [name, counts] : events) {
      // The file as it is written: unnamed (the kernel shows its inode number), or under a
      // hidden name where the file system has no unnamed files. Never the final name.
      EXPECT_TRUE(name[0] == '#' || name.rfind(".korvantis-", 0) == 0) << name;
      EXPECT_EQ(counts[IN_CLOSE_WRITE], 1) << name;
      // Bit-preserving mode reads the file back to check it, through the same descriptor.
      // Every file, the one made ahead included, is closed by now.
      EXPECT_EQ(counts[IN_OPEN], 1) << name;
      EXPECT_EQ(counts[IN_CLOSE_NOWRITE], 0) << name;
    }
    EXPECT_EQ(ListFiles(out.Path()).size(), files.size());
  }
}
