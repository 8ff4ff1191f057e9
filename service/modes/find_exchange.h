// The pieces of the "DFINDSCU" mode below RunFindClient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "client_options.h"
#include "query_keys.h"

// Transfer syntaxes of the one presentation context, by the --propose-* option given last.
enum class FindProposal { Uncompressed, Little, Big, Implicit };

// The find mode's own settings, filled once from the command line before the network starts.
struct FindSettings {
  ClientSettings client;
  std::string model = "1.2.840.10008.5.1.4.31";  // modality worklist, the default model
  FindProposal proposal = FindProposal::Uncompressed;
  int32_t cancelAfter = -1;  // response number after which to cancel; -1 never
  bool extract = false;      // write pending responses to rsp%04d.dcm
  std::vector<std::string> queryFiles;
  QueryKeys keys;
};

// Proposes context 1: the model with the chosen transfer syntaxes.
OFCondition AddFindContext(T_ASC_Parameters* params, const FindSettings& settings);

// Sends the query (a file name, or null for keys alone) up to settings.client.repeatCount times
// while the outcome stays normal; the last outcome. `unsuccessful`, when given, is set (never
// cleared) when a query's final status was not a success.
OFCondition RunFindRepeats(T_ASC_Association* assoc, const FindSettings& settings, const std::string* queryFile,
                           bool* unsuccessful = nullptr);

// One C-FIND exchange with its output lines; `unsuccessful` as above.
OFCondition SendFindQuery(T_ASC_Association* assoc, const FindSettings& settings, const std::string* queryFile,
                          bool* unsuccessful = nullptr);

// Writes one response as a DICOM file in the syntax it arrived in; false after a message.
bool WriteResponseFile(const std::string& name, DcmDataset& response);
