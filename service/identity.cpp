#include "service/identity.h"

#include <cstring>

void ApplyImplementationIdentity(T_ASC_Parameters* params)
{
    OFStandard::strlcpy(params->ourImplementationClassUID, kImplementationClassUID,
                        sizeof params->ourImplementationClassUID);
    OFStandard::strlcpy(params->ourImplementationVersionName, kImplementationVersionName,
                        sizeof params->ourImplementationVersionName);
}

OFCondition SaveFileWithIdentity(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                                 E_EncodingType encoding, E_GrpLenEncoding groupLength,
                                 E_PaddingEncoding padding, Uint32 filePad, Uint32 itemPad,
                                 E_FileWriteMode mode)
{
    // Not built yet: the identity recipe lands with the start-up work.
    return file.saveFile(path.c_str(), xfer, encoding, groupLength, padding, filePad, itemPad, mode);
}
