/*
 * Runs the listening side of a fixture peer. The constructor binds a network on a free port and
 * starts a thread whose Serve loop waits for associations, hands each one to the handler, and then
 * drops and destroys it. The destructor sets the stop flag, which Serve and ReceiveCommands check
 * about once a second. It then joins the thread and only after that drops the network, so the
 * thread never uses a network that is gone.
 */
#include "tests/support/acceptor.h"

#include <stdexcept>
#include <string>

#include "tests/support/testsupport.h"

namespace testsupport {

T_ASC_Network* ListenOnFreePort(T_ASC_NetworkRole role, int acseTimeout, int& port) {
  T_ASC_Network* net = nullptr;
  OFCondition cond;
  // Each attempt picks a fresh port, and cond keeps the last failure for the thrown message.
  for (int attempt = 0; attempt < 20 && !net; ++attempt) {
    port = PickFreePort();
    cond = ASC_initializeNetwork(role, port, acseTimeout, &net);
    if (cond.bad()) net = nullptr;
  }
  if (!net) throw std::runtime_error(std::string("fixture peer cannot listen: ") + cond.text());
  return net;
}

AssociationServer::AssociationServer(Handler handler, T_ASC_NetworkRole role, int acseTimeout)
    : handler_(std::move(handler)) {
  net_ = ListenOnFreePort(role, acseTimeout, port_);
  thread_ = std::thread([this] { Serve(); });
}

AssociationServer::~AssociationServer() {
  stop_ = true;
  thread_.join();
  ASC_dropNetwork(&net_);
}

AssociationEnd AssociationServer::ReceiveCommands(T_ASC_Association* assoc, const CommandHandler& handle) const {
  while (true) {
    T_ASC_PresentationContextID presId = 0;
    T_DIMSE_Message msg;
    // Non-blocking with a one-second timeout, so a stop request is noticed within about a second
    // while no command arrives.
    OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &msg, nullptr);
    if (cond == DIMSE_NODATAAVAILABLE) {
      if (stopping()) return AssociationEnd::None;
      continue;
    }
    if (cond == DUL_PEERREQUESTEDRELEASE) {
      ASC_acknowledgeRelease(assoc);
      return AssociationEnd::Released;
    }
    if (cond == DUL_PEERABORTEDASSOCIATION) return AssociationEnd::Aborted;
    if (cond.bad()) return AssociationEnd::Closed;
    if (const std::optional<AssociationEnd> end = handle(presId, msg)) return *end;
  }
}

void AssociationServer::Serve() {
  while (!stop_) {
    T_ASC_Association* assoc = nullptr;
    // Polls once a second so that the destructor can end the thread.
    OFCondition cond =
        ASC_receiveAssociation(net_, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1);
    if (cond.good()) handler_(assoc);
    if (assoc) {
      ASC_dropSCPAssociation(assoc);
      ASC_destroyAssociation(&assoc);
    }
  }
}

}  // namespace testsupport
