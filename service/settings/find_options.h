// The find mode's one settings record and its reader: filled once from the command line, in the
// mode's reading order, before the network starts; only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"
#include "client_options.h"
#include "query_keys.h"

class OptionReader;
struct ServiceRun;

// Transfer syntaxes of the one presentation context, by the --propose-* option given last.
enum class FindProposal { Uncompressed, Little, Big, Implicit };

struct FindSettings {
  ClientSettings client;
  std::string model = "1.2.840.10008.5.1.4.31";  // modality worklist, the default model
  FindProposal proposal = FindProposal::Uncompressed;
  int32_t cancelAfter = -1;  // response number after which to cancel; -1 never
  bool extract = false;      // write pending responses to rsp%04d.dcm
  std::vector<std::string> queryFiles;
  QueryKeys keys;
};

// Reads the peer, the port and the find mode's options into settings (the query files, parameters
// from the fourth on, are the mode's to check). Unusable query keys come back as their failure at
// once, before any other option is read; else the reader's failure.
OFCondition ReadFindSettings(OptionReader& reader, ServiceRun& run, FindSettings& settings);
