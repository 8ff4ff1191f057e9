// The five mode routines and the program entry. Each mode reads its own options, does its job
// and returns the exit code; a failure of its command line or set-up it prints itself (the
// ErrorReport, exit code 1), so that no step ends the process.
#pragma once

struct ServiceRun;

int ServiceMain(int argc, char* argv[]);

int RunEchoClient(ServiceRun& run);   // "DECHOSCU"
int RunStoreClient(ServiceRun& run);  // "DSTORESCU"
int RunStoreServer(ServiceRun& run);  // "DSTORESCP"
int RunFindClient(ServiceRun& run);   // "DFINDSCU"
int RunMoveClient(ServiceRun& run);   // "DMOVESCU"

// The exit code of a find or move run whose association was set up and ended properly but whose
// query or retrieve did not complete: a final status other than success (a failure, a refusal, a
// cancel, a move's warning with failed sub-operations), or an exchange that broke off before its
// final response (an abort, a closed connection, a timeout, a response refused as malformed). Its
// output then holds only part of the answer. It is none of the codes the other failures end with
// (1, and the store client's high bytes of the standard statuses).
inline constexpr int kIncompleteExitCode = 3;
