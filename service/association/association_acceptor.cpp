#include "association_acceptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dul.h"

#include "command_argument.h"
#include "dataset_dump.h"
#include "dimse_responses.h"
#include "exec_command.h"
#include "identity.h"
#include "output.h"
#include "pdu_size.h"
#include "buffered_transport.h"
#include "request_deadline.h"
#include "stop_title.h"
#include "storage.h"
#include "store_server_settings.h"
#include "study_events.h"
#include "transfer_syntax_preference.h"

namespace {

// The toolkit keeps the connection's socket to itself; the member is reachable through a
// pointer to member formed in a derived class.
struct SocketPeek : DcmTransportConnection {
  static int Fd(DcmTransportConnection* c) { return (c->*(&SocketPeek::getSocket))(); }
};

// Children of the toolkit's fork, reaped so that none stays a zombie.
void ReapChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

int DescriptorShortage(const OFCondition& cond) {
  if (cond.module() != OFM_dcmnet || cond.code() != DULC_TCPINITERROR) return 0;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  return errno == EMFILE || errno == ENFILE ? errno : 0;
}

void DescriptorWait::Pause() const {
  if (pauseMs_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
}

int DescriptorWait::After(const OFCondition& cond) {
  const int shortage = cond.bad() ? DescriptorShortage(cond) : 0;
  began_ = shortage != 0 && pauseMs_ == 0;
  if (shortage == 0)
    pauseMs_ = 0;
  else
    pauseMs_ = pauseMs_ == 0 ? 10 : std::min(pauseMs_ * 2, 1000);
  return shortage;
}

bool IsLoopbackAddress(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool PeerIsLocal(T_ASC_Association* assoc) {
  if (!assoc || !assoc->DULassociation) return false;
  DcmTransportConnection* connection = DUL_getTransportConnection(assoc->DULassociation);
  if (!connection) return false;
  int fd = SocketPeek::Fd(connection);
  if (fd < 0) return false;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  return IsLoopbackAddress(reinterpret_cast<sockaddr*>(&peer));
}

bool IsValidAETitle(const char* title) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(title); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

bool IsStopAssociation(const char* calling, const char* called, bool peerIsLocal) {
  return peerIsLocal && calling && called && strcmp(calling, kStopAETitle) == 0 && strcmp(called, kStopAETitle) == 0;
}

bool FindAcceptedContext(T_ASC_Parameters* params, T_ASC_PresentationContextID id, T_ASC_PresentationContext& out) {
  if (!params || !params->DULparams.acceptedPresentationContext) return false;
  LST_HEAD** list = &params->DULparams.acceptedPresentationContext;
  // The list's cursor is what LST_Next advances: it must be put on the head first, or the walk
  // goes on from wherever an earlier walk left it.
  auto* head = static_cast<DUL_PRESENTATIONCONTEXT*>(LST_Head(list));
  if (head) LST_Position(list, head);
  for (auto* pc = head; pc; pc = static_cast<DUL_PRESENTATIONCONTEXT*>(LST_Next(list))) {
    if (pc->presentationContextID != id) continue;
    memset(&out, 0, sizeof out);
    out.presentationContextID = pc->presentationContextID;
    OFStandard::strlcpy(out.abstractSyntax, pc->abstractSyntax, sizeof out.abstractSyntax);
    OFStandard::strlcpy(out.acceptedTransferSyntax, pc->acceptedTransferSyntax, sizeof out.acceptedTransferSyntax);
    out.resultReason = static_cast<T_ASC_P_ResultReason>(pc->result);
    return true;
  }
  return false;
}

OFCondition AcceptUnknownContextsWithSyntax(T_ASC_Parameters* params, const char* transferSyntax, T_ASC_SC_ROLE role) {
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext pc;
    OFCondition cond = ASC_getPresentationContext(params, i, &pc);
    if (cond.bad()) return cond;
    const bool unknown = dcmFindNameOfUID(pc.abstractSyntax) == NULL;
    bool accepted = false;
    if (unknown) {
      for (int k = 0; k < pc.transferSyntaxCount; ++k) {
        if (strcmp(pc.proposedTransferSyntaxes[k], transferSyntax) == 0) {
          cond = ASC_acceptPresentationContext(params, pc.presentationContextID, transferSyntax, role);
          if (cond.bad()) return cond;
          accepted = true;
          break;
        }
      }
    }
    if (accepted) continue;
    T_ASC_PresentationContext answered;
    const bool known = FindAcceptedContext(params, pc.presentationContextID, answered);
    if (known && answered.resultReason == ASC_P_ACCEPTANCE) continue;
    T_ASC_P_ResultReason reason = ASC_P_ABSTRACTSYNTAXNOTSUPPORTED;
    if (unknown || (known && answered.resultReason == ASC_P_TRANSFERSYNTAXESNOTSUPPORTED))
      reason = ASC_P_TRANSFERSYNTAXESNOTSUPPORTED;
    cond = ASC_refusePresentationContext(params, pc.presentationContextID, reason);
    if (cond.bad()) return cond;
  }
  return EC_Normal;
}

OFCondition AcceptUnknownContexts(T_ASC_Parameters* params, const char* const* transferSyntaxes, int count,
                                  T_ASC_SC_ROLE role) {
  // Least preferred first: a later acceptance replaces an earlier one.
  for (int i = count - 1; i >= 0; --i) {
    OFCondition cond = AcceptUnknownContextsWithSyntax(params, transferSyntaxes[i], role);
    if (cond.bad()) return cond;
  }
  return EC_Normal;
}

OFCondition ServeCommands(T_ASC_Association* assoc, ObjectStore& store, const StoreServerSettings& settings,
                          StudyEvents* studies) {
  const bool timed = settings.eostudyTimeoutGiven && settings.eostudyTimeout > 0;
  OFCondition cond = EC_Normal;
  while (cond.good() || cond == DIMSE_NODATAAVAILABLE || cond == DIMSE_OUTOFRESOURCES) {
    T_DIMSE_Message msg;
    T_ASC_PresentationContextID presId = 0;
    ReceivedDataset statusDetail;
    cond = DIMSE_receiveCommand(assoc, timed ? DIMSE_NONBLOCKING : DIMSE_BLOCKING, timed ? settings.eostudyTimeout : 0,
                                &presId, &msg, DatasetSlot(statusDetail));
    if (cond == DIMSE_NODATAAVAILABLE && timed && studies && studies->StudyOpen()) studies->EndStudyByTimeout();
    if (statusDetail) {
      WriteOut("Extra Status Detail: \n");
      WriteOut(DatasetDump(*statusDetail));
    }
    if (cond.bad()) continue;
    switch (msg.CommandField) {
      case DIMSE_C_ECHO_RQ:
        cond = store.AnswerEcho(assoc, msg.msg.CEchoRQ, presId);
        break;
      case DIMSE_C_STORE_RQ:
        cond = store.StoreObject(assoc, msg.msg.CStoreRQ, presId);
        break;
      default:
        cond = DIMSE_BADCOMMANDTYPE;
        PrintErr("storescp: Cannot handle command: 0x%x\n", static_cast<unsigned>(msg.CommandField));
        break;
    }
  }
  store.AssociationEnded();
  return cond;
}

AssociationAcceptor::AssociationAcceptor(const StoreServerSettings& settings, DcmAssociationConfiguration& config,
                                         ObjectStore& store, StudyEvents* studies, QuotedTitles& titles)
    : settings_(settings), config_(config), store_(store), studies_(studies), titles_(titles) {}

OFCondition AssociationAcceptor::Negotiate(T_ASC_Association* assoc) {
  if (settings_.configGiven) return config_.evaluateAssociationParameters(settings_.profile.c_str(), *assoc);
  std::vector<const char*> list = PreferenceList(settings_.preference);
  const char* verification[] = {UID_VerificationSOPClass};
  OFCondition cond = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, verification, 1, list.data(),
                                                                     static_cast<int>(list.size()));
  if (cond.bad()) return cond;
  cond = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, dcmAllStorageSOPClassUIDs,
                                                         numberOfDcmAllStorageSOPClassUIDs, list.data(),
                                                         static_cast<int>(list.size()));
  if (cond.bad()) return cond;
  if (settings_.promiscuous)
    cond = AcceptUnknownContexts(assoc->params, list.data(), static_cast<int>(list.size()), ASC_SC_ROLE_DEFAULT);
  return cond;
}

void AssociationAcceptor::Reject(T_ASC_Association* assoc, T_ASC_RejectParametersReason reason, bool alwaysReport) {
  T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, reason};
  OFCondition cond = ASC_rejectAssociation(assoc, &rej);
  if (cond.bad()) {
    if (alwaysReport) {
      PrintOut("Association Reject Failed:\n");
      PrintConditionLine(cond);
    } else if (settings_.storage.verbose) {
      PrintConditionLine(cond);
    }
  }
}

OFCondition AssociationAcceptor::End(T_ASC_Association*& assoc, bool stop) {
  OFCondition cond = ASC_dropSCPAssociation(assoc);
  if (cond.bad()) return cond;
  cond = ASC_destroyAssociation(&assoc);
  if (cond.bad()) return cond;
  if (stop) return kStopAssociationServed;
  return EC_Normal;
}

AssociationAcceptor::Receipt AssociationAcceptor::Receive(T_ASC_Network* network, T_ASC_Association*& assoc) {
  const bool timed = settings_.eostudyTimeoutGiven && settings_.eostudyTimeout > 0;
  const bool forkParent = settings_.fork && !DUL_processIsForkedChild();
  OFCondition cond;

  // Wait for a request. A forking parent wakes every second to reap its children.
  ReapChildren();
  if (forkParent) {
    for (;;) {
      ReapChildren();
      cond =
          ASC_receiveAssociation(network, &assoc, settings_.association.pduSize, NULL, NULL, OFFalse, DUL_NOBLOCK, 1);
      if (cond != DUL_NOASSOCIATIONREQUEST) break;
      if (assoc) ASC_destroyAssociation(&assoc);
    }
    ReapChildren();
  } else {
    cond = ASC_receiveAssociation(network, &assoc, settings_.association.pduSize, NULL, NULL, OFFalse,
                                  timed ? DUL_NOBLOCK : DUL_BLOCK, timed ? settings_.eostudyTimeout : 0);
  }

  // The toolkit handed the connection to a child of its own: nothing is left to do here.
  if (cond.code() == DULC_FORKEDCHILD) return Receipt::HandedToChild;
  // A child of the fork waits for its own commands (--exec-sync): its parent's reaping of every
  // child that ends does not belong here.
  if (settings_.fork && DUL_processIsForkedChild()) signal(SIGCHLD, SIG_DFL);

  // No request: the end-of-study timeout may have passed, or the receipt failed. Without a
  // descriptor the connection stays queued and every try fails at once: that is said once, and
  // the tries are spaced out until descriptors are free again.
  const int shortage = descriptorWait_.After(cond);
  if (cond.bad()) {
    if (cond == DUL_NOASSOCIATIONREQUEST && timed && studies_ && studies_->StudyOpen()) {
      studies_->EndStudyByTimeout();
    } else if (shortage != 0) {
      if (descriptorWait_.Began())
        PrintErr("storescp: Cannot accept a connection: %s; waiting for a free descriptor\n", strerror(shortage));
    } else if (settings_.storage.verbose) {
      PrintConditionLine(cond);
    }
    return Receipt::None;
  }

  // The request is in: from here on the association's own timeouts apply.
  LiftRequestDeadline(assoc);

  // Announce the association (with -v), saying which process serves it under --fork.
  if (settings_.storage.verbose) {
    if (settings_.fork)
      PrintOut("Association Received in %s process (pid: %ld)\n", DUL_processIsForkedChild() ? "child" : "parent",
               static_cast<long>(getpid()));
    else
      PrintOut("Association Received\n");
  }
  return Receipt::Request;
}

AssociationAcceptor::Request AssociationAcceptor::ReadRequest(T_ASC_Association* assoc) {
  Request request;
  ASC_getAPTitles(assoc->params, request.calling, sizeof request.calling, request.called, sizeof request.called, NULL,
                  0);
  // Decided while the connection is surely open.
  request.peerIsLocal = PeerIsLocal(assoc);
  return request;
}

AssociationAcceptor::Step AssociationAcceptor::Screen(T_ASC_Association* assoc, const Request& request) {
  const char* calling = request.calling;
  const char* called = request.called;

  // --refuse: every association is refused once its titles are read.
  if (settings_.refuse) {
    if (settings_.storage.verbose) PrintOut("Refusing Association (forced via command line)\n");
    Reject(assoc, ASC_REASON_SU_NOREASON, true);
    return Step::Answered;
  }

  // Titles with control characters are no AE titles; printed anywhere, they could forge lines.
  if (!IsValidAETitle(calling) || !IsValidAETitle(called)) {
    if (settings_.storage.verbose)
      PrintOut("Association Rejected: invalid AE title: %s\n",
               EscapeControlCharacters(IsValidAETitle(calling) ? called : calling).c_str());
    Reject(
        assoc,
        IsValidAETitle(calling) ? ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED : ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED,
        false);
    return Step::Answered;
  }

  // A peer the toolkit cannot send to would have its objects stored and never be told.
  if (!PeerMaxPDUUsable(assoc->params->theirMaxPDUReceiveSize)) {
    if (settings_.storage.verbose)
      PrintOut("Association Rejected: maximum PDU length %ld too small to answer\n",
               assoc->params->theirMaxPDUReceiveSize);
    Reject(assoc, ASC_REASON_SU_NOREASON, false);
    return Step::Answered;
  }

  // Answer every proposed presentation context.
  OFCondition cond = Negotiate(assoc);
  if (cond.bad()) {
    if (settings_.storage.verbose) PrintConditionLine(cond);
    return Step::Answered;
  }

  // The answer carries our own AE title; the called title of the request is not tested.
  ASC_setAPTitles(assoc->params, NULL, NULL, settings_.association.aeTitle.c_str());

  // Only the standard application context is served; --reject also turns away a peer without
  // an implementation class UID.
  char context[DIC_UI_LEN + 1] = "";
  if (ASC_getApplicationContextName(assoc->params, context, sizeof context).bad() ||
      strcmp(context, UID_StandardApplicationContext) != 0) {
    if (settings_.storage.verbose)
      PrintOut("Association Rejected: bad application context name: %s\n", EscapeControlCharacters(context).c_str());
    Reject(assoc, ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED, false);
    return Step::Answered;
  }
  if (settings_.reject && assoc->params->theirImplementationClassUID[0] == '\0') {
    if (settings_.storage.verbose) PrintOut("Association Rejected: No Implementation Class UID provided\n");
    Reject(assoc, ASC_REASON_SU_NOREASON, false);
    return Step::Answered;
  }
  return Step::Next;
}

AssociationAcceptor::Step AssociationAcceptor::Acknowledge(T_ASC_Association* assoc) {
  // Acknowledge under our implementation identity; with no accepted context it is still served.
  ApplyImplementationIdentity(assoc->params);
  OFCondition cond = ASC_acknowledgeAssociation(assoc);
  if (cond.good() && !SendGatheredWrites(assoc)) cond = DUL_NETWORKCLOSED;
  if (cond.bad()) {
    PrintConditionLine(cond);
    return Step::Answered;
  }
  if (settings_.storage.verbose) {
    PrintOut("Association Acknowledged (Max Send PDV: %lu)\n", static_cast<unsigned long>(assoc->sendPDVLength));
    if (ASC_countAcceptedPresentationContexts(assoc->params) == 0)
      PrintOut("    (but no valid presentation contexts)\n");
    if (settings_.debug) {
      OFString text;
      ASC_dumpParameters(text, assoc->params, ASC_ASSOC_AC);
      WriteOut(EscapeMultilineText(text.c_str()) + "\n");
    }
  }
  return Step::Next;
}

void AssociationAcceptor::Serve(T_ASC_Association* assoc) {
  // The titles the commands' placeholders quote, then the commands until release or abort.
  char calling[DIC_AE_LEN + 1] = "";
  char called[DIC_AE_LEN + 1] = "";
  if (ASC_getAPTitles(assoc->params, calling, sizeof calling, called, sizeof called, NULL, 0).good()) {
    titles_.calling = QuoteCommandArgument(calling);
    titles_.called = QuoteCommandArgument(called);
  } else {
    titles_.calling.clear();
    titles_.called.clear();
  }
  OFCondition cond = ServeCommands(assoc, store_, settings_, studies_);
  if (cond == DUL_PEERREQUESTEDRELEASE) {
    if (settings_.storage.verbose) PrintOut("Association Release\n");
    ASC_acknowledgeRelease(assoc);
  } else if (cond == DUL_PEERABORTEDASSOCIATION) {
    if (settings_.storage.verbose) PrintOut("Association Aborted\n");
  } else {
    PrintErr("storescp: DIMSE Failure (aborting association)\n");
    ASC_abortAssociation(assoc);
  }
}

OFCondition AssociationAcceptor::ServeAssociation(T_ASC_Network* network) {
  T_ASC_Association* assoc = NULL;
  switch (Receive(network, assoc)) {
    case Receipt::HandedToChild:
      return EC_Normal;
    case Receipt::None: {
      OFCondition cond = End(assoc, false);
      if (cond.good()) descriptorWait_.Pause();
      return cond;
    }
    case Receipt::Request:
      break;
  }
  const Request request = ReadRequest(assoc);
  if (Screen(assoc, request) == Step::Answered || Acknowledge(assoc) == Step::Answered) return End(assoc, false);
  Serve(assoc);
  // A stop association from this machine ends the server once this association is cleaned up.
  return End(assoc, IsStopAssociation(request.calling, request.called, request.peerIsLocal));
}
