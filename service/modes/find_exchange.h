// The pieces of the "DFINDSCU" mode below RunFindClient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "find_options.h"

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
