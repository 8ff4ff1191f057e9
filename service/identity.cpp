#include "service/identity.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "dcmtk/dcmdata/dcostrma.h"
#include "dcmtk/dcmdata/dcwcache.h"
#include "dcmtk/oflog/oflog.h"
#include "service/dictionary_names.h"
#include "service/quiet_logger.h"

void ApplyImplementationIdentity(T_ASC_Parameters* params) {
  OFStandard::strlcpy(params->ourImplementationClassUID, kImplementationClassUID,
                      sizeof params->ourImplementationClassUID);
  OFStandard::strlcpy(params->ourImplementationVersionName, kImplementationVersionName,
                      sizeof params->ourImplementationVersionName);
}

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> Split(const std::string& list, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(list);
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The dictionary files of the installed toolkit: the ones its build names, else any copy of
// the package's files on this machine (another package version puts them in another folder).
std::string BuiltInDictionaryList() {
  std::vector<std::string> files;
  for (const std::string& f : Split(DCM_DICT_DEFAULT_PATH, ENVIRONMENT_PATH_SEPARATOR))
    if (IsFile(f)) files.push_back(f);
  if (files.empty()) {
    const char* patterns[] = {"/usr/share/libdcmtk*/dicom.dic", "/usr/share/dcmtk*/dicom.dic",
                              "/usr/local/share/dcmtk*/dicom.dic"};
    for (const char* pattern : patterns) {
      glob_t g{};
      if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
        std::string dic = g.gl_pathv[g.gl_pathc - 1];
        files.push_back(dic);
        std::string priv = dic.substr(0, dic.size() - strlen("dicom.dic")) + "private.dic";
        if (IsFile(priv)) files.push_back(priv);
      }
      globfree(&g);
      if (!files.empty()) break;
    }
  }
  std::string list;
  for (const std::string& f : files) {
    if (!list.empty()) list += ENVIRONMENT_PATH_SEPARATOR;
    list += f;
  }
  return list;
}

}  // namespace

bool LoadDataDictionary() {
  const char* env = getenv("DCMDICTPATH");
  std::string userList = env ? env : "";
  bool hadEnv = env != nullptr;

  // The toolkit loads its dictionary on first use from DCMDICTPATH: point it at the package's
  // files for that load, with its messages muted (a missing built-in file is no user error).
  std::string builtIn = BuiltInDictionaryList();
  setenv("DCMDICTPATH", builtIn.empty() ? "/nonexistent/dicom.dic" : builtIn.c_str(), 1);
  {
    QuietLogger quiet("dcmtk.dcmdata", OFLogger::OFF_LOG_LEVEL);
    dcmDataDict.isDictionaryLoaded();
  }
  if (hadEnv)
    setenv("DCMDICTPATH", userList.c_str(), 1);
  else
    unsetenv("DCMDICTPATH");

  std::vector<std::string> userFiles = Split(userList, ENVIRONMENT_PATH_SEPARATOR);
  if (!userFiles.empty()) {
    DcmDataDictionary& dict = dcmDataDict.wrlock();
    for (const std::string& f : userFiles) dict.loadDictionary(f.c_str(), OFTrue);
    dcmDataDict.wrunlock();
  }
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
