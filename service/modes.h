// The five mode routines and the program entry. Each mode reads its own options, does its job
// and returns the exit code (or ends the process with exit code 1 on a fatal error).
#pragma once

struct ServiceRun;

int ServiceMain(int argc, char* argv[]);

int RunEchoClient(ServiceRun& run);   // "DECHOSCU"
int RunStoreClient(ServiceRun& run);  // "DSTORESCU"
int RunStoreServer(ServiceRun& run);  // "DSTORESCP"
int RunFindClient(ServiceRun& run);   // "DFINDSCU"
int RunMoveClient(ServiceRun& run);   // "DMOVESCU"
