// The move mode's one settings record and its reader: filled once from the command line, in the
// mode's reading order, before any network activity; only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/ofstd/ofcond.h"
#include "client_options.h"
#include "query_keys.h"
#include "storage.h"
#include "transfer_syntax_preference.h"

class OptionReader;
struct ServiceRun;

// What only the receiver has. Its association parameters are the move client's own: the
// sub-associations take the PDU size, the DIMSE block mode and timeout and the verbose output from
// the client settings, which the receiver reads rather than holding copies of them.
struct MoveReceiverSettings {
  TransferSyntaxPreference preference = TransferSyntaxPreference::Uncompressed;
  StorageOptions storage;  // output directory "." and default names; its verbose and DIMSE fields unused
};

// The query/retrieve model: its C-FIND and C-MOVE classes, each proposed as a context of its own.
struct MoveModel {
  const char* findClass;
  const char* moveClass;
};

inline constexpr MoveModel kPatientRoot = {UID_FINDPatientRootQueryRetrieveInformationModel,
                                           UID_MOVEPatientRootQueryRetrieveInformationModel};
inline constexpr MoveModel kStudyRoot = {UID_FINDStudyRootQueryRetrieveInformationModel,
                                         UID_MOVEStudyRootQueryRetrieveInformationModel};
inline constexpr MoveModel kPatientStudyOnly = {UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel,
                                                UID_RETIRED_MOVEPatientStudyOnlyQueryRetrieveInformationModel};

// The mode's settings, the receiver's part among them.
struct MoveSettings {
  ClientSettings client;
  MoveModel model = kPatientRoot;
  bool moveDestinationGiven = false;
  std::string moveDestination;
  uint32_t receivePort = 0;
  std::vector<const char*> proposedSyntaxes;
  int32_t cancelAfter = -1;
  bool ignorePendingDatasets = true;
  std::vector<std::string> queryFiles;
  QueryKeys keys;
  MoveReceiverSettings receiver;
};

// Reads the peer, the port and the move mode's options into s (the query files, parameters from
// the fourth on, are the mode's to check). Unusable query keys come back as their failure at once,
// before the options after them are read; else the reader's failure.
OFCondition ReadMoveSettings(OptionReader& reader, ServiceRun& run, MoveSettings& s);
