// The dataset dump every mode prints (find responses, query dumps, status details, move
// identifiers), and the lines around each pending find response. The control parses these bytes,
// so the format is fixed character for character; the toolkit's own print differs in transfer-syntax
// names, dictionary names and float precision, which is why we print it ourselves.
//
// Text values print in UTF-8: those the character set governs are converted from the set their data
// set (or item) declares (character_set.h); what cannot be converted, and control characters, are
// escaped as octal (output.h). The length column keeps the length as received, and the value field
// is padded to its width by characters, not bytes.
//
// Texts returned here end their lines with "\n"; the writer turns them into CR LF.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"

// The dump of a dataset: an empty line, "# Dicom-Data-Set", "# Used TransferSyntax: " + the name of
// the syntax the dataset arrived in (its original transfer syntax), then one element line per element.
std::string DatasetDump(DcmDataset& dataset);

// The same for an item or dataset whose syntax the caller names.
std::string DatasetDump(DcmItem& item, E_TransferSyntax xfer);

// Appends the element lines of the item's elements at nesting level `level` (1 = top level).
void AppendElementLines(std::string& out, DcmItem& item, int level);

// The name dump header 2 shows: "LittleEndianImplicit", "LittleEndianExplicit", "BigEndianExplicit",
// "UnknownTransferSyntax", otherwise the toolkit's name of the syntax.
std::string TransferSyntaxName(E_TransferSyntax xfer);

// The dictionary name an element line shows for a tag; "Unknown Tag & Data" when the dictionary
// lacks it. The names are the loaded dictionary's as LoadDataDictionary left them.
std::string DictionaryName(const DcmTag& tag);

// --- find response output ---

// "RESPONSE: n (status text)" + line end, the dump of the identifiers, "--------" + line end.
std::string FindResponseBlock(int responseNumber, Uint16 status, DcmDataset& identifiers);

inline constexpr const char* kFindResponseSeparator = "--------";
