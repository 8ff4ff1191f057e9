// The store client's one settings record and its reader: filled once from the command line, in the
// mode's reading order, before any file is checked or the network starts; only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/ofstd/ofcond.h"
#include "client_options.h"
#include "invent_identity.h"
#include "store_contexts.h"

struct ServiceRun;

// How the files are sent, part of the store client's settings.
struct TransferSettings {
  uint32_t repeatCount = 1;
  bool verbose = false;
  bool invent = false;        // hand each loaded data set to the identity invention first
  InventionLimits invention;  // its counts and prefixes
  bool uidPadding = false;    // --uid-padding
  T_DIMSE_BlockingMode blockMode = DIMSE_BLOCKING;
  int dimseTimeout = 0;
};

struct StoreClientSettings {
  ClientSettings client;
  StorageProposal proposal;
  bool useProfile = false;
  std::string profile;  // normalised
  TransferSettings transfer;
};

// Reads the peer, the port and the store client's options into s. A configuration file that
// cannot be read ends the reading and comes back as its message; else the reader's failure.
OFCondition ReadStoreClientSettings(ServiceRun& run, StoreClientSettings& s);
