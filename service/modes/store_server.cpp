// The "DSTORESCP" mode: settings, start-up checks, the hand-over of a connection to a child,
// the listening port and the loop that serves one association after another.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dul.h"

#include "association_acceptor.h"
#include "heap_reuse.h"
#include "message_failure.h"
#include "request_deadline.h"
#include "modes.h"
#include "output.h"
#include "service_run.h"
#include "storage.h"
#include "store_server_settings.h"
#include "study_events.h"
#include "temporary_file.h"

namespace {

// A forked child reads the handle of its connected socket from standard input: decimal digits
// and a NUL. Anything that is not a socket is refused, so that a closed or stray standard input
// is never served as a connection.
OFCondition TakeHandedOverSocket() {
  DUL_markProcessAsForkedChild();
  char buffer[257];
  ssize_t n;
  do {
    n = read(STDIN_FILENO, buffer, 256);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return MessageFailure("Error while reading socket handle: " + std::to_string(errno));
  buffer[n] = '\0';
  const int fd = atoi(buffer);
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISSOCK(st.st_mode))
    error = ENOTSOCK;
  if (error != 0) return MessageFailure("Error while reading socket handle: " + std::to_string(error));
  dcmExternalSocketHandle.set(fd);
  return EC_Normal;
}

// Drops one trailing separator; a directory other than "." (the working directory, which exists)
// must exist. Where objects are kept it must also take new files: a server that could keep none
// would only answer every object with a refusal. A refusal says why after the name.
OFCondition UseOutputDirectory(std::string& directory, bool keepsObjects) {
  const std::string refused = "Error: invalid output directory encountered ('";
  if (directory != ".") {
    if (!directory.empty() && directory.back() == '/') directory.pop_back();
    struct stat st {};
    const int error = stat(directory.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != 0) return MessageFailure(refused + directory + "'): " + strerror(error));
  }
  if (keepsObjects && faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return MessageFailure(refused + directory + "'): cannot write there: " + strerror(errno));
  return EC_Normal;
}

// The end of the server from inside an association, exit code 1: after the stop association,
// once what was written is out; when an association could not be let go, with its ConditionLine.
int EndFromAssociation(const OFCondition& cond, T_ASC_Network*& network) {
  if (cond == kStopAssociationServed)
    fflush(stdout);
  else
    PrintConditionLine(cond);
  // Nothing is said of the network: the server ends either way.
  ASC_dropNetwork(&network);
  return 1;
}

extern "C" void ReapFinishedChildren(int) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// With --fork every association is served by a child of the toolkit's fork; each is reaped the
// moment it ends (a forked child puts the default back, see ServeAssociation).
void ReapChildrenWhenTheyEnd() {
  struct sigaction action {};
  action.sa_handler = ReapFinishedChildren;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

int RunStoreServer(ServiceRun& run) {
  StoreServerSettings settings;
  OFCondition cond = ReadStoreServerSettings(run, settings);
  if (cond.bad()) return PrintFailure(cond);
  ApplyToolkitSwitches(run.toolkit);

  // An empty dictionary is reported, not fatal.
  if (!dcmDataDict.isDictionaryLoaded())
    PrintErr("Warning: no data dictionary loaded, check environment variable: %s\n", DCM_DICT_ENVIRONMENT_VARIABLE);

  cond = UseOutputDirectory(settings.storage.outputDirectory, !settings.storage.ignore);
  if (cond.bad()) return PrintFailure(cond);
  // Hidden files of a server that was killed while it received (where files cannot be made
  // unnamed) would stay for good; the process that listens clears them before it serves.
  if (!settings.forkedChild) {
    RemoveAbandonedTemporaryFiles(settings.storage.outputDirectory);
    // With --sort-conc-studies the files are written in the study directories (the prefix may
    // name a directory of its own).
    if (settings.sortConcStudies) {
      const std::string prefix = settings.studyPrefix + "_";
      const size_t slash = prefix.rfind('/');
      if (slash == std::string::npos)
        RemoveAbandonedTemporaryFilesBelow(settings.storage.outputDirectory, prefix);
      else
        RemoveAbandonedTemporaryFilesBelow(settings.storage.outputDirectory + "/" + prefix.substr(0, slash),
                                           prefix.substr(slash + 1));
    }
  }

  // A forked child serves the socket its parent hands over; with --fork each connection goes
  // to a child. On this platform the toolkit forks by itself, so the argument vector is not needed;
  // the toolkit keeps it, and it lives as long as this routine serves.
  char programName[] = "korvantis";
  char* arguments[] = {programName, nullptr};
  if (settings.forkedChild) {
    cond = TakeHandedOverSocket();
    if (cond.bad()) return PrintFailure(cond);
  } else if (settings.fork) {
    DUL_requestForkOnTransportConnectionReceipt(1, arguments);
  }

  // The listening port.
  T_ASC_Network* network = NULL;
  cond = ASC_initializeNetwork(NET_ACCEPTOR, static_cast<int>(settings.association.port),
                               settings.association.acseTimeout, &network);
  if (cond.bad()) {
    PrintConditionLine(cond);
    return 1;
  }
  // The toolkit reads the rest of a request without a limit once its first bytes came: the
  // ACSE timeout bounds the whole reading of it, so half a request cannot hold the server.
  cond = InstallRequestDeadline(network, settings.association.acseTimeout);
  if (cond.bad()) {
    PrintConditionLine(cond);
    return 1;
  }
  if (settings.fork && !settings.forkedChild) ReapChildrenWhenTheyEnd();

  KeepFreedMemoryForReuse();
  // One association after another; a forked child or a handed-in socket serves just one.
  QuotedTitles titles;
  StudyEvents studies(settings, titles);
  ObjectStore store(settings.storage, &studies);
  AssociationAcceptor acceptor(settings, run.assocConfig, store, &studies, titles);
  const bool handedIn = settings.forkedChild;
  for (;;) {
    cond = acceptor.ServeAssociation(network);
    if (cond.bad()) return EndFromAssociation(cond, network);
    if (handedIn || DUL_processIsForkedChild()) break;
  }

  // Only the normal end reports a failure to release the network.
  cond = ASC_dropNetwork(&network);
  if (cond.bad()) {
    PrintConditionLine(cond);
    return 1;
  }
  return 0;
}
