// Helpers of the store server's tests: an in-process acceptor served by real DCMTK peers, the
// capture of what it prints, and comparisons of received files with what was sent.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"

#include "association_acceptor.h"
#include "storage.h"
#include "store_server_settings.h"
#include "study_events.h"
#include "tests/support/testsupport.h"

namespace storetest {

// Standard output and error of this process go to a file while the object lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& path) : path_(path) {
    fflush(stdout);
    fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedOutput() { Restore(); }
  void Restore() {
    if (savedOut_ < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }
  std::string Text() const { return testsupport::ReadFile(path_); }

 private:
  std::string path_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

// The store server's parts, assembled as RunStoreServer assembles them, on a port of the test.
class InProcessServer {
 public:
  explicit InProcessServer(StoreServerSettings settings, Clock clock = NowLocal)
      : settings_(std::move(settings)), studies_(settings_, titles_, clock) {
    storage_ = std::make_unique<ObjectStore>(settings_.storage, &studies_, clock);
    acceptor_ = std::make_unique<AssociationAcceptor>(settings_, config_, *storage_, &studies_, titles_);
    port_ = testsupport::PickFreePort();
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, port_, 30, &network_);
    EXPECT_TRUE(cond.good()) << cond.text();
  }
  ~InProcessServer() {
    if (network_) ASC_dropNetwork(&network_);
  }

  int port() const { return port_; }
  void ServeOne() { acceptor_->ServeAssociation(network_); }

  StudyEvents& studies() { return studies_; }
  ObjectStore& storage() { return *storage_; }

  // Runs the peer (a DCMTK tool; "PORT" in argv is replaced by the port) while serving
  // `associations` associations; returns the peer's result.
  testsupport::RunResult Serve(std::vector<std::string> argv, int associations, const std::string& logFile) {
    for (std::string& a : argv)
      if (a == "PORT") a = std::to_string(port_);
    testsupport::BackgroundProcess peer;
    testsupport::RunOptions options;
    options.env = testsupport::PeerEnvironment();
    EXPECT_TRUE(peer.Start(argv, logFile, options)) << peer.Error();
    for (int i = 0; i < associations; ++i) acceptor_->ServeAssociation(network_);
    // With the end-of-study timeout a wait may end before a slow peer connects: go on
    // serving while the peer still runs (each wait ends after the timeout).
    const bool timed = settings_.eostudyTimeoutGiven && settings_.eostudyTimeout > 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (timed && peer.Running() && std::chrono::steady_clock::now() < deadline)
      acceptor_->ServeAssociation(network_);
    testsupport::RunResult result;
    auto code = peer.Wait(testsupport::Seconds(30));
    result.exitCode = code ? *code : -1;
    result.output = peer.Output();
    return result;
  }

 private:
  StoreServerSettings settings_;
  QuotedTitles titles_;
  DcmAssociationConfiguration config_;
  StudyEvents studies_;
  std::unique_ptr<ObjectStore> storage_;
  std::unique_ptr<AssociationAcceptor> acceptor_;
  T_ASC_Network* network_ = nullptr;
  int port_ = 0;
};

// Serves one association of an in-process client (anything with a `port` and a `Run()`), which runs
// on a thread of its own; returns what the server printed.
template <typename Client>
std::string ServeClient(InProcessServer& server, Client& client, const testsupport::TempDir& logs) {
  client.port = server.port();
  CapturedOutput captured(logs.File("server.log"));
  std::thread peer([&] { client.Run(); });
  server.ServeOne();
  peer.join();
  captured.Restore();
  return captured.Text();
}

// The data set of a file written anew in one fixed encoding, for comparing content.
inline std::string CanonicalDataset(const std::string& path) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "<unreadable " + path + ">";
  DcmDataset* ds = file.getDataset();
  ds->chooseRepresentation(EXS_LittleEndianExplicit, NULL);
  char name[] = "/tmp/quillon-canon-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  ds->saveFile(name, EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_withoutGL, EPD_withoutPadding);
  std::string bytes = testsupport::ReadFile(name);
  unlink(name);
  return bytes;
}

// The bytes after the file meta information of a DICOM file ("" when it has none).
inline std::string BytesAfterMeta(const std::string& path) {
  std::string bytes = testsupport::ReadFile(path);
  if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0) return std::string();
  // (0002,0000) UL comes first: tag 4, VR 2, length 2, then the group's length.
  uint32_t groupLength = static_cast<unsigned char>(bytes[140]) | static_cast<unsigned char>(bytes[141]) << 8 |
                         static_cast<unsigned char>(bytes[142]) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(bytes[143])) << 24;
  size_t start = 144 + groupLength;
  return start <= bytes.size() ? bytes.substr(start) : std::string();
}

inline std::string MetaText(const std::string& path, const DcmTagKey& tag) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "<unreadable>";
  OFString value;
  file.getMetaInfo()->findAndGetOFString(tag, value);
  return value.c_str();
}

inline int CountOccurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

}  // namespace storetest
