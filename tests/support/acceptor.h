// The listening side that the suite's small fixture peers share: a DICOM network on a free port of
// this run, and a thread that takes one association at a time and hands it to the fixture.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace testsupport {

// Initialises a network in `role` on a port picked free for this run (a few attempts, since
// another process may take a port between the pick and the bind); throws when none can be had.
T_ASC_Network* ListenOnFreePort(T_ASC_NetworkRole role, int acseTimeout, int& port);

// How an association that a fixture served ended: None when the fixture's owner was going.
enum class AssociationEnd { None, Released, Aborted, Closed };

// Serves associations on a thread until destroyed: each received association goes to the
// handler, and is then dropped and destroyed here. Declare it as the fixture's last member, so
// that it stops before the state its handler uses is destroyed.
class AssociationServer {
 public:
  using Handler = std::function<void(T_ASC_Association*)>;

  explicit AssociationServer(Handler handler, T_ASC_NetworkRole role = NET_ACCEPTOR, int acseTimeout = 30);
  ~AssociationServer();
  AssociationServer(const AssociationServer&) = delete;
  AssociationServer& operator=(const AssociationServer&) = delete;

  int port() const { return port_; }
  T_ASC_Network* network() const { return net_; }
  // True once the owner is going: a handler waiting for its peer should give up.
  bool stopping() const { return stop_; }

  // Answers one command of the requestor: nullopt to receive the next one, or how the association
  // ended when the handler ended it itself.
  using CommandHandler =
      std::function<std::optional<AssociationEnd>(T_ASC_PresentationContextID presId, T_DIMSE_Message& msg)>;
  // Receives the requestor's commands on `assoc` one after another and hands each to `handle`,
  // until the requestor releases (acknowledged here) or aborts, the connection fails, the handler
  // ends the association or the owner is going (polled once a second).
  AssociationEnd ReceiveCommands(T_ASC_Association* assoc, const CommandHandler& handle) const;

 private:
  void Serve();

  Handler handler_;
  int port_ = 0;
  T_ASC_Network* net_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
