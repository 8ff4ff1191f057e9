// The store server's one settings record: filled once from the command line, in the order of
// the option table, with every check at the moment its option is read; only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "pdu_size.h"
#include "storage.h"
#include "transfer_syntax_preference.h"

struct ServiceRun;

// The one record of the associations the store server accepts: the title it answers to, the port
// it listens on, the PDU size it receives and the ACSE timeout. The DIMSE timeout belongs to the
// receiving part (StorageOptions), which the move client's receiver shares.
struct ServerAssociationSettings {
  std::string aeTitle = "KORVANTIS";
  uint32_t port = 104;  // parameter 3
  uint32_t pduSize = kDefaultPDUSize;
  int32_t acseTimeout = 30;
};

struct StoreServerSettings {
  bool fork = false;
  bool forkedChild = false;
  bool debug = false;
  TransferSyntaxPreference preference = TransferSyntaxPreference::Uncompressed;
  ServerAssociationSettings association;
  bool refuse = false;
  bool reject = false;
  bool promiscuous = false;
  bool configGiven = false;
  std::string configFile;
  std::string profile;  // normalised: no white space, upper case
  bool sortConcStudies = false;
  std::string studyPrefix;
  bool execOnReception = false;
  std::string receptionCommand;
  bool execOnEndOfStudy = false;
  std::string endOfStudyCommand;
  bool renameOnEndOfStudy = false;
  bool eostudyTimeoutGiven = false;
  int32_t eostudyTimeout = 0;
  bool execSync = false;

  // The receiving part: output directory, names, how objects are written, verbose output, the
  // DIMSE timeout and the test aids; the store server's own settings hold none of these again.
  StorageOptions storage;
};

// Reads every option of the store server in table order into settings, each check as its option
// is read. The first failed option check comes back as the shared option reader's failure (an
// ErrorReportFailure), a profile file or profile that cannot be used as a MessageFailure whose
// text is the message; either ends the reading, and the mode's routine prints it (PrintFailure)
// and ends with exit code 1. Process-wide toolkit
// switches (host lookup, new VRs, debug output) are recorded in run.toolkit for the mode to apply.
OFCondition ReadStoreServerSettings(ServiceRun& run, StoreServerSettings& settings);
