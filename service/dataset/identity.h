// The implementation identity korvantis announces on every association and writes into the meta
// information of every file it writes, and the dictionary it loads at start.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"

inline constexpr const char* kImplementationClassUID = "1.2.276.0.7230010.3.0.4.0.1";
inline constexpr const char* kImplementationVersionName = "ZAVROKCN_DTK_401";
inline constexpr const char* kBitPreservingVersionName = "ZAVROKCN_DTK_092";

// Puts the identity into request or acknowledge parameters (call after they are created, before
// the request or the acknowledgement).
void ApplyImplementationIdentity(T_ASC_Parameters* params);

// Writes a DICOM file whose meta information carries our identity (the toolkit's own writer would
// replace it with its stock values). Other arguments as DcmFileFormat::saveFile.
OFCondition SaveFileWithIdentity(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                                 E_EncodingType encoding = EET_ExplicitLength,
                                 E_GrpLenEncoding groupLength = EGL_recalcGL, E_PaddingEncoding padding = EPD_noChange,
                                 Uint32 filePad = 0, Uint32 itemPad = 0, E_FileWriteMode mode = EWM_fileformat);

// The same, written to a stream the caller owns (and checks).
OFCondition WriteFileWithIdentity(DcmFileFormat& file, DcmOutputStream& out, E_TransferSyntax xfer,
                                  E_EncodingType encoding = EET_ExplicitLength,
                                  E_GrpLenEncoding groupLength = EGL_recalcGL, E_PaddingEncoding padding = EPD_noChange,
                                  Uint32 filePad = 0, Uint32 itemPad = 0, E_FileWriteMode mode = EWM_fileformat);

// Loads the data dictionary before any mode uses it: the built-in dictionary compiled into the
// program (service/dataset/built_in_dictionary.h, made from the toolkit package's dictionary files), then
// every file named in DCMDICTPATH (':' between names; the toolkit reports one it cannot open), then
// gives it our names (ApplyDictionaryNames). The toolkit's own load of its text files is kept from
// happening. False when the dictionary does not count as loaded (a DCMDICTPATH file that does not
// parse, as the toolkit has it, when no later file parses).
bool LoadDataDictionary();
