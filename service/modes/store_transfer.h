// Sending the store client's files over its accepted association: one file as often as --repeat
// says, each attempt with its own message ID, the context choice, the request and the judgement of
// the response. The flag and status of the last attempt decide the program's exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "invent_identity.h"
#include "store_client_options.h"

// The context a file goes on: among the accepted contexts of its SOP class, in the order the
// association lists them, the first with the file's own transfer syntax, else the first with an
// explicit VR syntax, else the first with implicit VR, else the first at all; when the file's
// syntax is unknown to the toolkit, the first at all. 0 when there is none.
T_ASC_PresentationContextID ChooseStoreContext(T_ASC_Parameters* params, const std::string& sopClassUID,
                                               E_TransferSyntax fileSyntax);

// One accepted context of an association, as the choice needs it.
struct AcceptedContext {
  T_ASC_PresentationContextID id = 0;
  std::string abstractSyntax;
  std::string transferSyntax;
};
// The association's accepted contexts in its order. The toolkit hands contexts out by position
// only, each from the start of its list: read them once, not once per file.
std::vector<AcceptedContext> AcceptedContexts(T_ASC_Parameters* params);
// The same choice among contexts read before.
T_ASC_PresentationContextID ChooseStoreContext(const std::vector<AcceptedContext>& accepted,
                                               const std::string& sopClassUID, E_TransferSyntax fileSyntax);

// The name a message gives a SOP class: its modality code, else its UID name, else
// "unknown SOP class".
std::string SopClassLabel(const std::string& sopClassUID);

// 0 after a successful last attempt (or none); else the high byte of the last response status, or
// 255 when that status has none (0, or a failure status below 0100H).
int StoreClientExitCode(bool lastStoreFailed, uint16_t lastResponseStatus);

// Serves one association at a time: its accepted contexts are read at the first file sent on it.
//
// While the answer to one store is on its way, the file of the next attempt (the same file again
// under --repeat, else nextFile) is loaded: the peer's work on the answer and ours on the next
// file overlap instead of taking turns. What that load finds is only judged (and reported) when
// the file's turn comes, as if it were loaded then.
class StoreTransfer {
 public:
  explicit StoreTransfer(const TransferSettings& settings);
  ~StoreTransfer();

  OFCondition SendFileRepeated(T_ASC_Association* assoc, const std::string& fileName,
                               const std::string& nextFile = std::string());
  OFCondition SendOneFile(T_ASC_Association* assoc, const std::string& fileName);

  bool lastStoreFailed() const { return lastStoreFailed_; }
  uint16_t lastResponseStatus() const { return lastResponseStatus_; }
  int ExitCode() const { return StoreClientExitCode(lastStoreFailed_, lastResponseStatus_); }

  // A file loaded for sending: its data set, or the condition its loading failed with.
  struct LoadedFile {
    std::string name;
    std::unique_ptr<DcmFileFormat> file;
    OFCondition cond;
  };
  // How many files were taken from a load made while an answer was on its way.
  uint32_t loadedAhead() const { return loadedAhead_; }

 private:
  struct SendProgress;
  void WhileTheAnswerComes(T_ASC_Association* assoc);

  std::string nextAttempt_;  // the file the attempt after this one sends; empty: none
  LoadedFile ahead_;         // loaded while the last answer was on its way
  uint32_t loadedAhead_ = 0;
  TransferSettings settings_;
  std::unique_ptr<IdentityInventor> inventor_;  // made for the first object it changes
  T_ASC_Association* contextsOf_ = nullptr;     // the association accepted_ was read from
  std::vector<AcceptedContext> accepted_;
  bool lastStoreFailed_ = false;
  uint16_t lastResponseStatus_ = 0;
};
