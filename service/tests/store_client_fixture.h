// A storage peer of the tests' own, on a thread of the test process: accepts the classes and
// transfer syntaxes a test names, answers each C-STORE with the status the test scripts (or aborts
// at a given store), and records the proposed contexts and every request it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_peer.h"

class StoreFixtureScp {
 public:
  struct Config {
    // Empty: every class that is proposed (any abstract syntax).
    std::vector<std::string> acceptedClasses;
    // In order of preference.
    std::vector<std::string> transferSyntaxes = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"};
    // Status of the n-th response (from 0); the last entry holds for all later ones.
    std::vector<uint16_t> statuses = {0x0000};
    int abortAtStore = -1;  // abort instead of answering this store (from 0); -1 never
    bool withStatusDetail = false;
  };

  using Context = testsupport::PresentationContext;
  struct Store {
    int messageId = 0;
    int presentationContextId = 0;
    std::string sopClass, sopInstance, datasetSopInstance;
    int priority = 0;
  };
  using End = testsupport::AssociationEnd;
  struct Association : testsupport::AssociationRequest {
    std::vector<Store> stores;
    End end = End::None;
  };

  explicit StoreFixtureScp(Config config);

  uint16_t port() const { return static_cast<uint16_t>(peer_.port()); }
  bool WaitForAssociations(size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    return peer_.WaitForAssociations(count, deadline);
  }
  std::vector<Association> Associations() { return peer_.Associations(); }

 private:
  void ServeOne(T_ASC_Association* assoc, Association& seen);

  Config config_;
  int storeCount_ = 0;
  testsupport::RecordingPeer<Association> peer_;  // last: stops before the state above goes
};
