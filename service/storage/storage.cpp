#include "storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/oflog/oflog.h"

#include "buffered_transport.h"
#include "character_set.h"
#include "descriptor_stream.h"
#include "identity.h"
#include "nesting_guard.h"
#include "output.h"
#include "received_file_line.h"
#include "temporary_file.h"
#include "watched_dataset.h"
#include "write_fully.h"

namespace {

std::string JoinPath(const std::string& directory, const std::string& name) { return directory + "/" + name; }

E_TransferSyntax OutputSyntax(OutputTransferSyntax choice, E_TransferSyntax received) {
  switch (choice) {
    case OutputTransferSyntax::Little:
      return EXS_LittleEndianExplicit;
    case OutputTransferSyntax::Big:
      return EXS_BigEndianExplicit;
    case OutputTransferSyntax::Implicit:
      return EXS_LittleEndianImplicit;
    case OutputTransferSyntax::Same:
      break;
  }
  return received;
}

// Whether a file written as it arrived holds one complete data set that carries the request's SOP
// class and instance: the toolkit reads it back to its last byte. Values longer than this are checked
// against the file's length and skipped rather than loaded, which keeps the check cheap.
constexpr Uint32 kCheckReadLength = 4096;

// How a received data set's SOP class and instance stand to the request's.
enum class UidMatch { Same, Missing, Differs };

// Whether a UID's value is the UID `uid` as every reader takes it: the value without its padding
// (NULs and blanks after it, blanks before it), compared whole. Bytes after a padding NUL are part
// of the value for readers that honour the length (a reader of C strings stops at the NUL), and
// blanks inside are taken away by some readers and kept by others: such a value is another UID,
// and so is one of several values.
bool IsTheUid(const char* value, size_t length, const char* uid) {
  while (length > 0 && (value[length - 1] == '\0' || value[length - 1] == ' ')) --length;
  while (length > 0 && value[0] == ' ') {
    ++value;
    --length;
  }
  return length == strlen(uid) && memcmp(value, uid, length) == 0;
}

// The SOP class and instance of the data set are its own two elements at its top level, encoded
// as UIDs: the same tags inside a sequence's items name other objects (a referenced image, a
// source), and an element of another representation holds no UID for a reader that trusts the
// representation.
UidMatch MatchRequest(DcmItem& dataset, const T_DIMSE_C_StoreRQ& request) {
  char* values[2] = {};
  Uint32 lengths[2] = {};
  const DcmTagKey tags[2] = {DCM_SOPClassUID, DCM_SOPInstanceUID};
  for (int i = 0; i < 2; ++i) {
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(tags[i], element, OFFalse).bad() || !element || element->ident() != EVR_UI)
      return UidMatch::Missing;
    if (element->getLength() > 0 && element->getString(values[i], lengths[i]).bad()) return UidMatch::Missing;
  }
  if (!IsTheUid(values[0] ? values[0] : "", lengths[0], request.AffectedSOPClassUID) ||
      !IsTheUid(values[1] ? values[1] : "", lengths[1], request.AffectedSOPInstanceUID))
    return UidMatch::Differs;
  return UidMatch::Same;
}

// The same for the two values as the walk found them encoded (at the top level, as UI).
UidMatch MatchRequest(const std::string& sopClass, const std::string& sopInstance, const T_DIMSE_C_StoreRQ& request) {
  if (!IsTheUid(sopClass.data(), sopClass.size(), request.AffectedSOPClassUID) ||
      !IsTheUid(sopInstance.data(), sopInstance.size(), request.AffectedSOPInstanceUID))
    return UidMatch::Differs;
  return UidMatch::Same;
}

UidMatch ReadBackMatch(int fd, bool withoutMeta, const char* xferUid, const T_DIMSE_C_StoreRQ& request) {
  // Our own message reports the outcome; the toolkit's account of broken input stays quiet.
  OFLogger logger = OFLog::getLogger("dcmtk.dcmdata");
  const dcmtk::log4cplus::LogLevel saved = logger.getLogLevel();
  logger.setLogLevel(OFLogger::OFF_LOG_LEVEL);
  // Read through the descriptor that wrote the file, as a load of the file reads it.
  DescriptorInputStream in(fd);
  DcmFileFormat file;
  DcmDataset* dataset = file.getDataset();
  OFCondition cond = in.status();
  if (cond.good()) {
    if (withoutMeta) {
      dataset->transferInit();
      cond = dataset->read(in, DcmXfer(xferUid).getXfer(), EGL_noChange, kCheckReadLength);
      dataset->transferEnd();
    } else {
      file.setReadMode(ERM_fileOnly);
      file.transferInit();
      cond = file.read(in, EXS_Unknown, EGL_noChange, kCheckReadLength);
      file.transferEnd();
    }
  }
  logger.setLogLevel(static_cast<OFLogger::LogLevel>(saved));
  if (cond.bad()) return UidMatch::Missing;
  return MatchRequest(*dataset, request);
}

void PrintVerbose(const StorageOptions& o, const char* text) {
  if (!o.verbose) return;
  WriteOut(text);
  fflush(stdout);
}

// The answer to a data set that is not the object its request names, in either mode: without its
// UIDs it is a bad file (0xC000), with others it does not match (0xA900). False when it is the
// requested object.
bool RefusedAsNotTheRequested(UidMatch match, const std::string& path, T_DIMSE_C_StoreRSP& response) {
  if (match == UidMatch::Same) return false;
  if (match == UidMatch::Missing) {
    PrintErr("storescp: Bad image file: %s\n", path.c_str());
    response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
  } else {
    response.DimseStatus = STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
  }
  return true;
}

// The answer to a data set whose encoding no store keeps (see EncodingFault), in either mode.
void RefuseForItsEncoding(unsigned faults, const std::string& path, T_DIMSE_C_StoreRSP& response) {
  PrintErr("storescp: Data set holds %s, not stored: %s\n", DescribeFault(faults), path.c_str());
  response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
}

}  // namespace

// ---- Naming rules ----

LocalTime NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  LocalTime t;
  t.year = static_cast<unsigned>(parts.tm_year + 1900);
  t.month = static_cast<unsigned>(parts.tm_mon + 1);
  t.day = static_cast<unsigned>(parts.tm_mday);
  t.hour = static_cast<unsigned>(parts.tm_hour);
  t.minute = static_cast<unsigned>(parts.tm_min);
  t.second = static_cast<unsigned>(parts.tm_sec);
  t.millisecond = static_cast<unsigned>(ts.tv_nsec / 1000000);
  return t;
}

std::string NamePrefixOf(const char* sopClassUID) {
  const char* modality = dcmSOPClassUIDToModality(sopClassUID);
  return modality ? modality : "(null)";
}

std::string UidForFileName(const std::string& uid) {
  std::string out = uid;
  for (char& c : out)
    if (!((c >= '0' && c <= '9') || c == '.')) c = '_';
  return out;
}

bool UsableNameValue(const std::string& value) {
  if (value.empty() || value[0] == '.') return false;  // ".", ".." and hidden names
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // The control characters U+0080 ... U+009F, which a Latin-1 byte 0x80 ... 0x9F becomes.
    if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xa0) return false;
    if (strchr("<>:*?|\\/\"", c)) return false;
  }
  return true;
}

namespace {

// The date level of the sorted tree: the study date, or its stand-in where the date is missing or
// cannot be a name.
std::string SortedDateDirectory(const std::string& outputDirectory, const std::string& modality,
                                const std::string& studyDate) {
  return outputDirectory + "/" + modality + "/" + (UsableNameValue(studyDate) ? studyDate : "XXXXXXXX");
}

}  // namespace

std::string SortedDirectory(const std::string& outputDirectory, const std::string& modality,
                            const std::string& studyDate, const std::string& patientId) {
  return SortedDateDirectory(outputDirectory, modality, studyDate) + "/" +
         (UsableNameValue(patientId) ? patientId : "NOID");
}

std::string TimeStamp(const LocalTime& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u%03u", t.year, t.month, t.day, t.hour, t.minute, t.second,
           t.millisecond);
  return buf;
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ReadElementText(DcmItem& dataset, const DcmTagKey& tag) {
  OFString value;
  if (dataset.findAndGetOFStringArray(tag, value, OFFalse).bad()) return std::string();
  return value.c_str();
}

std::string ReadNameText(DcmItem& dataset, const DcmTagKey& tag) {
  return ReadUtf8Text(dataset, tag).value_or(std::string());
}

void PrintReceivedFileLine(const std::string& path) {
  fflush(stdout);
  const std::string line = std::string(kReceivedFileMarker) + "<" + path + ">" + kLineEnd;
  iovec part{const_cast<char*>(line.data()), line.size()};
  (void)WriteFully(STDOUT_FILENO, &part, 1);
}

// ---- The exchange ----

struct ObjectStore::Exchange {
  ObjectStore* store = nullptr;
  T_ASC_Association* assoc = nullptr;
  T_DIMSE_C_StoreRQ* request = nullptr;
  T_ASC_PresentationContextID presId = 0;
  std::string prefix;      // of the formed name
  std::string stem;        // kept by the sorted move
  std::string stamp;       // time names only
  int timeCounter = -1;    // time names only: the counter of fileName
  std::string formedName;  // D/fileName
  std::string fileName;    // the name part, possibly advanced past taken time names
  std::string directory;   // where the file was (to be) written
  std::string linePath;    // what the received-file line names
  bool placed = false;     // a complete file of this exchange lies at directory/fileName
  bool created = false;    // ... and no file of that name existed before
  bool aborted = false;
  bool notKept = false;          // received and answered, but no file of it could be kept
  unsigned faults = kFaultNone;  // of the data set's encoding, as it arrived
  DcmFileFormat file;
  // Made in the output directory while the data set is still on its way (FileBeforeDataSet).
  std::unique_ptr<TemporaryFile> early;

  std::unique_ptr<TemporaryFile> TemporaryFileIn(const std::string& dir) {
    if (early && dir == store->options_.outputDirectory) return std::move(early);
    return store->NewTemporaryFile(dir);
  }
};

bool ObjectStore::FileBeforeDataSet() const {
  return !options_.ignore && (options_.bitPreserving || !(events_ && events_->SortsStudies()));
}

std::unique_ptr<TemporaryFile> ObjectStore::NewTemporaryFile(const std::string& directory) {
  if (spare_ && directory == options_.outputDirectory) return std::move(spare_);
  return std::make_unique<TemporaryFile>(directory);
}

void ObjectStore::PrepareNextFile() {
  if (!FileBeforeDataSet() || spare_) return;
  spare_ = std::make_unique<TemporaryFile>(options_.outputDirectory);
  // A failure is left to the object that would have used the file, and a named file is not made
  // ahead of time: it would stay on the disk if the process were ended before the next object.
  if (!spare_->Created() || !spare_->Unnamed()) spare_.reset();
}

ObjectStore::ObjectStore(StorageOptions options, StorageEvents* events, Clock clock)
    : options_(std::move(options)), events_(events), clock_(std::move(clock)) {}

OFCondition ObjectStore::AnswerEcho(T_ASC_Association* assoc, T_DIMSE_C_EchoRQ& request,
                                    T_ASC_PresentationContextID presId) {
  if (options_.verbose) {
    OFString text;
    DIMSE_dumpMessage(text, request, DIMSE_INCOMING, NULL, presId);
    WriteOut("Received " + EscapeMultilineText(text.c_str()) + "\n");
  }
  OFCondition cond = DIMSE_sendEchoResponse(assoc, presId, &request, STATUS_Success, NULL);
  if (cond.good() && !SendGatheredWrites(assoc)) cond = DIMSE_SENDFAILED;
  if (cond.bad()) {
    PrintErr("storescp: Echo SCP Failed:\n");
    PrintConditionLine(cond);
  }
  return cond;
}

namespace {

std::string TimeName(const std::string& stamp, int counter, const std::string& prefix, const std::string& ext) {
  if (counter < 0) return stamp + "." + prefix + ext;
  char number[16];
  snprintf(number, sizeof number, "_%04d", counter);
  return stamp + number + "." + prefix + ext;
}

}  // namespace

void ObjectStore::FormName(Exchange& ex) {
  const std::string& ext = options_.extension;
  switch (options_.naming) {
    case FileNaming::Unique: {
      char uid[100];
      dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
      ex.stem = uid;
      ex.fileName = ex.prefix + ".X." + ex.stem + ext;
      break;
    }
    case FileNaming::Time: {
      ex.stamp = TimeStamp(clock_());
      ex.stem = ex.stamp;
      const std::string candidate = TimeName(ex.stamp, timeNameCounter_, ex.prefix, ext);
      if (!lastWrittenName_.empty() && lastWrittenName_ == candidate) {
        ++timeNameCounter_;
        ex.timeCounter = timeNameCounter_;
      } else {
        timeNameCounter_ = -1;
        ex.timeCounter = -1;
      }
      ex.fileName = TimeName(ex.stamp, ex.timeCounter, ex.prefix, ext);
      break;
    }
    case FileNaming::Default:
      ex.stem = UidForFileName(ex.request->AffectedSOPInstanceUID);
      ex.fileName = ex.prefix + "." + ex.stem + ext;
      break;
  }
  ex.formedName = JoinPath(options_.outputDirectory, ex.fileName);
  ex.linePath = ex.formedName;
}

OFCondition ObjectStore::ReceiveAndAnswer(Exchange& ex) {
  const MessageOnItsWay dataSet(ex.assoc);
  if (options_.bitPreserving && !options_.ignore) return ReceiveBitPreserving(ex);
  return ReceiveInMemory(ex);
}

void ObjectStore::DropFailedExchange(const Exchange& ex, const OFCondition& cond) {
  // A failed exchange keeps nothing it made; an earlier copy it replaced was complete.
  PrintErr("storescp: Store SCP Failed:\n");
  PrintConditionLine(cond);
  if (ex.placed && ex.created) unlink(JoinPath(ex.directory, ex.fileName).c_str());
}

void ObjectStore::AnnounceStoredObject(Exchange& ex) {
  // The answer is out: the peer works on its next object while its file is made (before the
  // line, which wakes the reader: made first, it lets the peer's wake-up settle).
  PrepareNextFile();
  // With --output-subdir the file moves into its sorted directory.
  if (options_.sortIntoSubdirectories && !options_.ignore)
    SortedMove(ex, options_.bitPreserving ? nullptr : ex.file.getDataset());

  StoredObject object;
  object.path = ex.linePath;
  object.fileExists = ex.placed;
  object.fileName = FileNamePart(ex.linePath);
  std::string dir = DirectoryPart(ex.linePath);
  if (!dir.empty()) dir.pop_back();
  object.directory = dir;

  // The reception command, the line (there is nothing to name under --ignore), then
  // the end of a study. An object whose file could not be kept is announced to no one:
  // the line and the command would name a file that does not hold it.
  if (!ex.notKept) {
    ++storedCount_;
    if (events_) events_->ObjectReceived(object);
    if (!options_.ignore) PrintReceivedFileLine(object.path);
  }
  if (events_) events_->AfterReceivedFileLine();
}

OFCondition ObjectStore::StoreObject(T_ASC_Association* assoc, T_DIMSE_C_StoreRQ& request,
                                     T_ASC_PresentationContextID presId) {
  Exchange ex;
  ex.store = this;
  ex.assoc = assoc;
  ex.request = &request;
  ex.presId = presId;
  ex.prefix = NamePrefixOf(request.AffectedSOPClassUID);

  // The formed name (under --ignore nothing is named).
  if (!options_.ignore) FormName(ex);

  // The request as it came.
  if (options_.verbose) {
    OFString text;
    DIMSE_dumpMessage(text, request, DIMSE_INCOMING, NULL, presId);
    WriteOut("Received " + EscapeMultilineText(text.c_str()) + "\n");
  }

  const OFCondition cond = ReceiveAndAnswer(ex);
  if (cond.bad())
    DropFailedExchange(ex, cond);
  else
    AnnounceStoredObject(ex);

  // The test aid --sleep-after holds the association after each object.
  if (options_.sleepAfter > 0) sleep(options_.sleepAfter);
  return cond;
}

namespace {

T_DIMSE_C_StoreRSP StoreResponseTo(const T_DIMSE_C_StoreRQ& request) {
  T_DIMSE_C_StoreRSP response;
  memset(&response, 0, sizeof response);
  response.MessageIDBeingRespondedTo = request.MessageID;
  response.DimseStatus = STATUS_Success;
  response.DataSetType = DIMSE_DATASET_NULL;
  OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof response.AffectedSOPClassUID);
  OFStandard::strlcpy(response.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                      sizeof response.AffectedSOPInstanceUID);
  response.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
  return response;
}

// The response goes out whole, in one write, the moment it is complete.
OFCondition SendStoreResponse(T_ASC_Association* assoc, T_ASC_PresentationContextID presId, T_DIMSE_C_StoreRQ* request,
                              T_DIMSE_C_StoreRSP& response) {
  OFCondition cond = DIMSE_sendStoreResponse(assoc, presId, request, &response, NULL);
  if (cond.good() && !SendGatheredWrites(assoc)) cond = DIMSE_SENDFAILED;
  return cond;
}

E_TransferSyntax AcceptedSyntax(T_ASC_Association* assoc, T_ASC_PresentationContextID presId) {
  T_ASC_PresentationContext pc;
  if (ASC_findAcceptedPresentationContext(assoc->params, presId, &pc).bad()) return EXS_Unknown;
  return DcmXfer(pc.acceptedTransferSyntax).getXfer();
}

}  // namespace

// The data set is parsed as it arrives, each part once its nesting has been checked: an object
// nested deeper than any real one is refused before the toolkit's parse descends into it, and
// nothing of it is written.
OFCondition ObjectStore::ReceiveInMemory(Exchange& ex) {
  Progress(ex, DIMSE_StoreBegin, nullptr);
  DcmDataset* dataset = ex.file.getDataset();
  const E_TransferSyntax xfer = AcceptedSyntax(ex.assoc, ex.presId);
  WatchedParse watched(*dataset, xfer);
  // Without study sorting the file's directory does not depend on the data set: its file is made
  // now, while the peer sends, not after the last byte came.
  if (FileBeforeDataSet()) ex.early = NewTemporaryFile(options_.outputDirectory);
  T_ASC_PresentationContextID dataPresId = 0;
  auto callback = [](void* c, unsigned long) {
    Exchange& e = *static_cast<Exchange*>(c);
    if (!e.aborted) e.store->Progress(e, DIMSE_StoreProgressing, nullptr);
  };
  OFCondition cond = DIMSE_receiveDataSetInFile(ex.assoc, options_.blockMode, options_.dimseTimeout, &dataPresId,
                                                &watched, callback, &ex);
  OFCondition parsed;
  const NestingVerdict verdict = watched.Finish(parsed);
  if (cond.bad()) return cond;
  if (dataPresId != ex.presId)
    return makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                               "DIMSE Data set received on another presentation context");

  T_DIMSE_C_StoreRSP response = StoreResponseTo(*ex.request);
  if (verdict == NestingVerdict::TooDeep) {
    PrintErr("storescp: Data set nested deeper than %d sequences, not stored\n", kMaxSequenceNesting);
    ex.notKept = true;
    response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
  } else {
    if (parsed.bad()) return DIMSE_RECEIVEFAILED;
    ex.faults = watched.Watch().Faults();
    DcmDataset* received = dataset;
    DcmDataset* detail = nullptr;
    T_DIMSE_StoreProgress progress;
    memset(&progress, 0, sizeof progress);
    progress.state = DIMSE_StoreEnd;
    progress.callbackCount = 1;
    progress.progressBytes = static_cast<long>(watched.tell());
    progress.totalBytes = static_cast<long>(watched.tell());
    ProgressCallback(&ex, &progress, ex.request, NULL, &received, &response, &detail);
  }
  return SendStoreResponse(ex.assoc, ex.presId, ex.request, response);
}

void ObjectStore::ProgressCallback(void* context, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ*, char*,
                                   DcmDataset** imageDataSet, T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail) {
  Exchange& ex = *static_cast<Exchange*>(context);
  ObjectStore& self = *ex.store;
  if (!self.Progress(ex, progress->state, response)) return;
  if (progress->state != DIMSE_StoreEnd) return;
  if (statusDetail) *statusDetail = NULL;
  if (imageDataSet && *imageDataSet && !self.options_.ignore) self.FinishInMemory(ex, **imageDataSet, *response);
}

// The steps every progress state goes through; false when the exchange was aborted here.
bool ObjectStore::Progress(Exchange& ex, T_DIMSE_StoreProgressState state, T_DIMSE_C_StoreRSP* response) {
  if ((options_.abortDuring && state != DIMSE_StoreBegin) || (options_.abortAfter && state == DIMSE_StoreEnd)) {
    PrintVerbose(options_, "ABORT initiated (due to command line options)\n");
    ASC_abortAssociation(ex.assoc);
    ex.aborted = true;
    if (response) response->DimseStatus = STATUS_STORE_Refused_OutOfResources;
    return false;
  }
  if (options_.sleepDuring > 0) sleep(options_.sleepDuring);
  switch (state) {
    case DIMSE_StoreBegin:
      PrintVerbose(options_, "RECV:");
      break;
    case DIMSE_StoreProgressing:
      PrintVerbose(options_, ".");
      break;
    case DIMSE_StoreEnd:
      PrintVerbose(options_, "\n");
      break;
  }
  return true;
}

void ObjectStore::FinishInMemory(Exchange& ex, DcmDataset& dataset, T_DIMSE_C_StoreRSP& response) {
  // A data set that cannot be written as the object it claims to be (kFaultsNeverKept), or that is
  // not the object the request names, is refused before anything is written or a study is opened
  // for it: its file would replace the instance's earlier copy.
  if (ex.faults & kFaultsNeverKept) {
    RefuseForItsEncoding(ex.faults & kFaultsNeverKept, ex.linePath, response);
    ex.notKept = true;
    return;
  }
  if (RefusedAsNotTheRequested(MatchRequest(dataset, *ex.request), ex.linePath, response)) {
    ex.notKept = true;
    return;
  }
  std::string directory = options_.outputDirectory;
  if (events_ && events_->SortsStudies()) {
    StorageEvents::StudyChoice choice = events_->StudyStep(dataset, response);
    // Refused (no study, or no directory for it): nothing was written, so nothing is announced.
    if (!choice.accepted) {
      ex.notKept = true;
      return;
    }
    directory = choice.directory;
    if (choice.newStudy && options_.naming == FileNaming::Time) timeNameCounter_ = -1;
  }
  ex.directory = directory;
  ex.linePath = JoinPath(directory, ex.fileName);

  const E_TransferSyntax xfer = OutputSyntax(options_.writeXfer, dataset.getOriginalXfer());
  bool written = false;
  {
    const std::unique_ptr<TemporaryFile> temp = ex.TemporaryFileIn(directory);
    if (temp->Created()) {
      OFCondition cond = WriteFileWithIdentity(ex.file, temp->Stream(), xfer, options_.lengthEncoding,
                                               options_.groupLength, options_.padding, options_.filePad,
                                               options_.itemPad, options_.writeDataset ? EWM_dataset : EWM_fileformat);
      const int error = temp->Finish();
      if (cond.good() && error == 0) written = PlaceFile(ex, *temp, directory);
    }
  }
  ex.linePath = JoinPath(directory, ex.fileName);
  lastWrittenName_ = ex.fileName;
  if (!written) {
    PrintErr("storescp: Cannot write image file: %s\n", ex.linePath.c_str());
    response.DimseStatus = STATUS_STORE_Refused_OutOfResources;
    ex.notKept = true;
    return;
  }
  if (events_ && events_->SortsStudies()) events_->NameWritten(ex.fileName);
}

// Puts the finished temporary file in place under ex.fileName in the directory. Time names never
// replace an existing file: the counter goes on until a free name is found.
bool ObjectStore::PlaceFile(Exchange& ex, TemporaryFile& temp, const std::string& directory) {
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const std::string target = JoinPath(directory, ex.fileName);
    const int rc = temp.PlaceWithoutReplacing(target);
    if (rc == 0) {
      ex.placed = true;
      ex.created = true;
      ex.directory = directory;
      if (options_.naming == FileNaming::Time) timeNameCounter_ = ex.timeCounter;
      return true;
    }
    if (rc != EEXIST) break;
    if (options_.naming == FileNaming::Time) {
      ++ex.timeCounter;
      ex.fileName = TimeName(ex.stamp, ex.timeCounter, ex.prefix, options_.extension);
      continue;
    }
    // The same instance (or the same generated UID) again: the newer copy replaces it.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) break;
    if (temp.Replace(target) == 0) {
      ex.placed = true;
      ex.created = false;
      ex.directory = directory;
      return true;
    }
    break;
  }
  return false;
}

namespace {

// What the walk followed to its end in a plain encoding is whole and carries the UIDs it found.
// What it could not follow (cut short, a length past what holds it, a sequence never closed) and a
// malformed encoding are refused as a bad file, as a data set received into memory is: the
// toolkit's read-back would take some of them by guessing, other readers do not. Anything else the
// toolkit reads back.

UidMatch JudgeWrittenAsReceived(const WatchedWrite& tee, NestingVerdict verdict, int fd, const char* xferUid,
                                const T_DIMSE_C_StoreRQ& request, const StorageOptions& options) {
  if (verdict != NestingVerdict::Fits) return UidMatch::Missing;
  const NestingWatch& walk = tee.Watch();
  if (tee.Plain()) return MatchRequest(walk.SopClassValue(), walk.SopInstanceValue(), request);
  const UidMatch back = ReadBackMatch(fd, options.writeDataset, xferUid, request);
  // The toolkit's read corrects blanks inside a UID away, other readers take the value as it
  // stands: the values as encoded must be the request's too.
  if (back == UidMatch::Same && walk.HasSopValues())
    return MatchRequest(walk.SopClassValue(), walk.SopInstanceValue(), request);
  return back;
}

// The file meta information of a bit-preserving file, for the request's object in the syntax it
// arrives in; false when it could not be written.
bool WriteBitPreservingMeta(DcmOutputStream& out, const T_DIMSE_C_StoreRQ& request, const char* xferUid,
                            const char* callingTitle) {
  DcmMetaInfo meta;
  Uint8 version[2] = {0, 1};
  meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2);
  meta.putAndInsertString(DCM_MediaStorageSOPClassUID, request.AffectedSOPClassUID);
  meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, request.AffectedSOPInstanceUID);
  meta.putAndInsertString(DCM_TransferSyntaxUID, xferUid);
  meta.putAndInsertString(DCM_ImplementationClassUID, kImplementationClassUID);
  meta.putAndInsertString(DCM_ImplementationVersionName, kBitPreservingVersionName);
  meta.putAndInsertString(DCM_SourceApplicationEntityTitle, callingTitle);
  meta.insert(new DcmUnsignedLong(DCM_FileMetaInformationGroupLength));
  meta.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, META_HEADER_DEFAULT_TRANSFERSYNTAX, EET_ExplicitLength);
  meta.transferInit();
  const bool written = meta.write(out, META_HEADER_DEFAULT_TRANSFERSYNTAX, EET_ExplicitLength, NULL).good();
  meta.transferEnd();
  return written;
}

}  // namespace

OFCondition ObjectStore::ReceiveBitPreserving(Exchange& ex) {
  const std::string directory = options_.outputDirectory;
  ex.directory = directory;
  T_ASC_PresentationContext pc;
  const char* xferUid = UID_LittleEndianImplicitTransferSyntax;
  if (ASC_findAcceptedPresentationContext(ex.assoc->params, ex.presId, &pc).good()) xferUid = pc.acceptedTransferSyntax;

  // Without a file to write into, the data set is still read (to answer the peer) and dropped.
  const std::unique_ptr<TemporaryFile> file = NewTemporaryFile(directory);
  TemporaryFile& temp = *file;
  bool metaOk = true;
  if (temp.Created() && !options_.writeDataset)
    metaOk = WriteBitPreservingMeta(temp.Stream(), *ex.request, xferUid, ex.assoc->params->DULparams.callingAPTitle);

  // The data set's bytes are watched for their nesting on their way to the file.
  WatchedWrite tee(temp.Stream(), AcceptedSyntax(ex.assoc, ex.presId));
  OFCondition cond = ReceiveIntoFile(ex, tee);
  const bool writeOk = temp.Created() && metaOk && temp.Finish() == 0;
  if (cond.bad()) return cond;

  T_DIMSE_C_StoreRSP response = StoreResponseTo(*ex.request);

  if (!ex.aborted && Progress(ex, DIMSE_StoreEnd, &response)) {
    ex.linePath = JoinPath(directory, ex.fileName);
    if (JudgeBitPreserved(ex, tee, writeOk, temp.Descriptor(), xferUid, response))
      PlaceBitPreserved(ex, temp, directory, response);
    lastWrittenName_ = ex.fileName;
  }
  return SendStoreResponse(ex.assoc, ex.presId, ex.request, response);
}

OFCondition ObjectStore::ReceiveIntoFile(Exchange& ex, WatchedWrite& tee) {
  Progress(ex, DIMSE_StoreBegin, nullptr);
  T_ASC_PresentationContextID dataPresId = 0;
  struct Context {
    ObjectStore* self;
    Exchange* ex;
  } context{this, &ex};
  auto callback = [](void* c, unsigned long) {
    Context& ctx = *static_cast<Context*>(c);
    if (!ctx.ex->aborted) ctx.self->Progress(*ctx.ex, DIMSE_StoreProgressing, nullptr);
  };
  OFCondition cond;
  if (!ex.aborted)
    cond = DIMSE_receiveDataSetInFile(ex.assoc, options_.blockMode, options_.dimseTimeout, &dataPresId, &tee, callback,
                                      &context);
  else
    cond =
        DIMSE_receiveDataSetInFile(ex.assoc, options_.blockMode, options_.dimseTimeout, &dataPresId, &tee, NULL, NULL);
  if (cond.bad()) return cond;
  // The file's meta information and the walk take the bytes for the request's context's syntax.
  if (dataPresId != ex.presId)
    return makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                               "DIMSE Data set received on another presentation context");
  return cond;
}

bool ObjectStore::JudgeBitPreserved(Exchange& ex, WatchedWrite& tee, bool writeOk, int fd, const char* xferUid,
                                    T_DIMSE_C_StoreRSP& response) {
  UidMatch match = UidMatch::Same;
  const NestingVerdict verdict = tee.Finish();
  if (!writeOk) {
    PrintErr("storescp: Cannot write image file: %s\n", ex.linePath.c_str());
    response.DimseStatus = STATUS_STORE_Refused_OutOfResources;
  } else if (verdict == NestingVerdict::TooDeep) {
    // Checked before anything parses the file (the read-back below too): an object nested
    // deeper than any real one is not kept.
    PrintErr("storescp: Data set nested deeper than %d sequences, not stored\n", kMaxSequenceNesting);
    response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
  } else if (verdict == NestingVerdict::Fits && tee.Malformed()) {
    // Kept as it came, a file that other readers cannot open, or read as another object.
    RefuseForItsEncoding(tee.Watch().Faults(), ex.linePath, response);
  } else if ((match = JudgeWrittenAsReceived(tee, verdict, fd, xferUid, *ex.request, options_)) != UidMatch::Same) {
    // The bytes arrive unparsed: a data set cut short, not a data set at all, one that other
    // readers cannot open, or another object than the request names would otherwise be kept
    // (and replace a good copy) as if it were the object.
    RefusedAsNotTheRequested(match, ex.linePath, response);
  } else {
    return true;
  }
  ex.notKept = true;
  return false;
}

void ObjectStore::PlaceBitPreserved(Exchange& ex, TemporaryFile& temp, const std::string& directory,
                                    T_DIMSE_C_StoreRSP& response) {
  const bool placed = PlaceFile(ex, temp, directory);
  ex.linePath = JoinPath(directory, ex.fileName);
  if (placed) return;
  PrintErr("storescp: Cannot write image file: %s\n", ex.linePath.c_str());
  response.DimseStatus = STATUS_STORE_Refused_OutOfResources;
  ex.notKept = true;
}

// The sorted name of a default-named object is its instance's: a copy found there is an earlier one
// of the same object, which the newer copy replaces in one step (as at the formed name). Other
// stems (a generated UID, a time stamp shared by objects of one millisecond) never replace a file.
int ObjectStore::MoveIntoSortedPlace(const std::string& from, const std::string& to) const {
  const int rc = MoveWithoutReplacing(from, to);
  if (rc != EEXIST || options_.naming != FileNaming::Default) return rc;
  struct stat st {};
  if (lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void ObjectStore::SortedMove(Exchange& ex, DcmDataset* dataset) {
  // Under study sorting the file lies in the study directory, not under the formed name.
  if (!ex.placed || JoinPath(ex.directory, ex.fileName) != ex.formedName) return;
  if (ex.stem.empty() || ex.stem[0] == '.') return;
  // A class without a modality takes the formed name's stand-in as its level: an empty level would
  // put the object one level up, among the date directories.
  const std::string& modality = ex.prefix;
  const std::string date = dataset ? ReadNameText(*dataset, DCM_StudyDate) : std::string();
  const std::string id = dataset ? ReadNameText(*dataset, DCM_PatientID) : std::string();
  const std::string& d = options_.outputDirectory;
  const std::string levels[] = {
      d,
      d + "/" + modality,
      SortedDateDirectory(d, modality, date),
      SortedDirectory(d, modality, date, id),
  };
  for (const std::string& level : levels) mkdir(level.c_str(), 0777);
  const std::string target = JoinPath(levels[3], ex.stem + options_.extension);
  if (MoveIntoSortedPlace(ex.formedName, target) == 0) {
    ex.linePath = target;
    ex.directory = levels[3];
    ex.fileName = ex.stem + options_.extension;
  }
}
