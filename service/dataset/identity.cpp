#include "identity.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "dcmtk/dcmdata/dcostrma.h"
#include "dcmtk/dcmdata/dcwcache.h"
#include "dcmtk/oflog/oflog.h"
#include "built_in_dictionary.h"
#include "dictionary_names.h"
#include "quiet_logger.h"

void ApplyImplementationIdentity(T_ASC_Parameters* params) {
  OFStandard::strlcpy(params->ourImplementationClassUID, kImplementationClassUID,
                      sizeof params->ourImplementationClassUID);
  OFStandard::strlcpy(params->ourImplementationVersionName, kImplementationVersionName,
                      sizeof params->ourImplementationVersionName);
}

namespace {

std::vector<std::string> Split(const std::string& list, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(list);
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// A dictionary file that holds no entries (see LoadDataDictionary).
constexpr const char* kEmptyDictionaryFile = "/dev/null";

}  // namespace

bool LoadDataDictionary() {
  const char* env = getenv("DCMDICTPATH");
  std::string userList = env ? env : "";
  bool hadEnv = env != nullptr;

  // The toolkit fills its dictionary on first use from the files in DCMDICTPATH, else from its
  // default list (the very text files the built-in table is made of), and counts it as loaded only
  // once a file was read. For that first use it reads an empty file instead, so no text is parsed,
  // with its messages muted; the built-in table then fills the dictionary.
  setenv("DCMDICTPATH", kEmptyDictionaryFile, 1);
  {
    QuietLogger quiet("dcmtk.dcmdata", OFLogger::OFF_LOG_LEVEL);
    dcmDataDict.isDictionaryLoaded();
  }
  if (hadEnv)
    setenv("DCMDICTPATH", userList.c_str(), 1);
  else
    unsetenv("DCMDICTPATH");

  DcmDataDictionary& dict = dcmDataDict.wrlock();
  AddBuiltInDictionary(dict);
  // The files named in DCMDICTPATH go on top, in their order; the toolkit reports one it cannot
  // open, and one with a bad line leaves the dictionary marked as not loaded.
  for (const std::string& f : Split(userList, ENVIRONMENT_PATH_SEPARATOR)) dict.loadDictionary(f.c_str(), OFTrue);
  dcmDataDict.wrunlock();
  if (!dcmDataDict.isDictionaryLoaded()) return false;
  ApplyDictionaryNames();
  return true;
}

namespace {

// The writer's own meta update would put the toolkit's stock identity back. So: let it build the
// meta information once, put our identity in, recompute the group length; the caller then writes
// without a further update.
OFCondition PrepareIdentity(DcmFileFormat& file, E_TransferSyntax xfer, E_FileWriteMode mode) {
  OFCondition cond = file.validateMetaInfo(xfer, mode == EWM_createNewMeta ? EWM_createNewMeta : EWM_updateMeta);
  if (cond.bad()) return cond;
  DcmMetaInfo* meta = file.getMetaInfo();
  cond = meta->putAndInsertString(DCM_ImplementationClassUID, kImplementationClassUID);
  if (cond.good()) cond = meta->putAndInsertString(DCM_ImplementationVersionName, kImplementationVersionName);
  if (cond.bad()) return cond;

  Uint32 length = 0;
  for (unsigned long i = 0; i < meta->card(); ++i) {
    DcmElement* el = meta->getElement(i);
    if (el->getTag() == DCM_FileMetaInformationGroupLength) continue;
    length += el->calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength);
  }
  return meta->putAndInsertUint32(DCM_FileMetaInformationGroupLength, length);
}

bool KeepsMetaAsItIs(E_FileWriteMode mode) { return mode == EWM_dataset || mode == EWM_dontUpdateMeta; }

}  // namespace

OFCondition SaveFileWithIdentity(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                                 E_EncodingType encoding, E_GrpLenEncoding groupLength, E_PaddingEncoding padding,
                                 Uint32 filePad, Uint32 itemPad, E_FileWriteMode mode) {
  if (KeepsMetaAsItIs(mode))
    return file.saveFile(path.c_str(), xfer, encoding, groupLength, padding, filePad, itemPad, mode);
  OFCondition cond = PrepareIdentity(file, xfer, mode);
  if (cond.bad()) return cond;
  // Writing without the update is what we want here; the toolkit warns about it every time.
  QuietLogger quiet("dcmtk.dcmdata", OFLogger::ERROR_LOG_LEVEL);
  return file.saveFile(path.c_str(), xfer, encoding, groupLength, padding, filePad, itemPad, EWM_dontUpdateMeta);
}

OFCondition WriteFileWithIdentity(DcmFileFormat& file, DcmOutputStream& out, E_TransferSyntax xfer,
                                  E_EncodingType encoding, E_GrpLenEncoding groupLength, E_PaddingEncoding padding,
                                  Uint32 filePad, Uint32 itemPad, E_FileWriteMode mode) {
  DcmWriteCache cache;
  if (mode == EWM_dataset) {
    DcmDataset* dataset = file.getDataset();
    dataset->transferInit();
    OFCondition cond = dataset->write(out, xfer, encoding, &cache, groupLength, padding, filePad, itemPad);
    dataset->transferEnd();
    return cond;
  }
  if (!KeepsMetaAsItIs(mode)) {
    OFCondition cond = PrepareIdentity(file, xfer, mode);
    if (cond.bad()) return cond;
  }
  QuietLogger quiet("dcmtk.dcmdata", OFLogger::ERROR_LOG_LEVEL);
  file.transferInit();
  OFCondition cond =
      file.write(out, xfer, encoding, &cache, groupLength, padding, filePad, itemPad, 0, EWM_dontUpdateMeta);
  file.transferEnd();
  return cond;
}
