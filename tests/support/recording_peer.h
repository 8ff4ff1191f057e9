// The one recording peer that the suite's in-process peers build on: the listening side of
// AssociationServer, a record per association it served (what the requestor proposed and asked,
// how it ended) and a wait for those records with a deadline. What a peer answers is its own: each
// serves its service through the handler it gives here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/acceptor.h"

namespace testsupport {

// One presentation context of an association request, and what the peer made of it.
struct PresentationContext {
  int id = 0;
  std::string abstractSyntax;
  std::vector<std::string> transferSyntaxes;  // proposed, in the requestor's order
  bool accepted = false;
  std::string acceptedSyntax;
};

// What a requestor's association request carried. The records of the peers start with it.
struct AssociationRequest {
  std::string callingTitle, calledTitle;
  std::string implementationClassUID, implementationVersionName;
  std::vector<PresentationContext> contexts;

  std::vector<std::string> AbstractSyntaxes() const;
  // The transfer syntaxes proposed for each context, in the order of the contexts.
  std::vector<std::vector<std::string>> ProposedSyntaxes() const;
};

// The request of a received association as its parameters stand: after the peer's decision on the
// contexts, with what it accepted.
AssociationRequest ReadAssociationRequest(T_ASC_Parameters* params);

// Records the request in `record`, then acknowledges the association; false when that fails.
bool AcknowledgeRecorded(T_ASC_Association* assoc, AssociationRequest& record);
// Records the request in `record`, then rejects the association (permanent, by the service user).
void RejectRecorded(T_ASC_Association* assoc, AssociationRequest& record, T_ASC_RejectParametersReason reason);

// Serves associations on a thread until destroyed and keeps one Record per association. Declare it
// as the owning peer's last member, so that it stops before the state its handler uses goes.
template <typename Record>
class RecordingPeer {
 public:
  // Serves one received association and writes what it brought into `record`, which is kept when
  // the handler returns; the association is then dropped and destroyed here.
  using Service = std::function<void(T_ASC_Association* assoc, Record& record)>;

  explicit RecordingPeer(Service service, T_ASC_NetworkRole role = NET_ACCEPTOR, int acseTimeout = 30)
      : service_(std::move(service)), server_([this](T_ASC_Association* assoc) { Serve(assoc); }, role, acseTimeout) {}
  RecordingPeer(const RecordingPeer&) = delete;
  RecordingPeer& operator=(const RecordingPeer&) = delete;

  int port() const { return server_.port(); }
  // The peer's network, for the associations it requests itself.
  T_ASC_Network* network() const { return server_.network(); }

  // See AssociationServer::ReceiveCommands.
  AssociationEnd ReceiveCommands(T_ASC_Association* assoc, const AssociationServer::CommandHandler& handle) const {
    return server_.ReceiveCommands(assoc, handle);
  }

  // Waits until `count` associations have been served; false when the deadline passes first.
  bool WaitForAssociations(size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return records_.size() >= count; });
  }

  // The records of the associations served so far, in the order they ended.
  std::vector<Record> Associations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  void Serve(T_ASC_Association* assoc) {
    Record record;
    service_(assoc, record);
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
    changed_.notify_all();
  }

  Service service_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  AssociationServer server_;  // last: stops before the state above goes
};

}  // namespace testsupport
