// The storage of received objects, shared by every receiver (the store server and the move
// client's receiver of sub-associations): the answer to C-ECHO, the whole C-STORE exchange
// (naming, receiving, writing, the sorted move), the received-file line.
//
// Rules kept here so that no caller can forget them:
// - Values from the peer (UIDs, study date, patient ID) become names only when they cannot leave
//   the output directory nor make a hidden name.
// - A file is written under a temporary name and put in place only when it is complete, so a
//   failed write never destroys an earlier copy; time names never replace an existing file.
// - A failed exchange removes only a file this exchange created.
// - Every check that can fail a store (the data set names the request's SOP class and instance;
//   bit-preserving, its bytes are whole and in an encoding every reader takes) runs before the
//   file takes its name: a failed store leaves the earlier copy as it was, and is announced to
//   no one (no received-file line, no reception command).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include "temporary_file.h"

class WatchedWrite;

enum class FileNaming { Default, Unique, Time };
enum class OutputTransferSyntax { Same, Little, Big, Implicit };

struct StorageOptions {
  std::string outputDirectory = ".";  // D; a trailing separator already dropped
  std::string extension;              // E, appended unchanged
  FileNaming naming = FileNaming::Default;
  bool sortIntoSubdirectories = false;  // D/prefix/date/ID/stem+E after a good store
  bool ignore = false;                  // receive and answer, keep nothing
  bool bitPreserving = false;           // write the data set bytes as they arrive
  bool writeDataset = false;            // no file meta information
  OutputTransferSyntax writeXfer = OutputTransferSyntax::Same;
  E_GrpLenEncoding groupLength = EGL_recalcGL;
  E_EncodingType lengthEncoding = EET_ExplicitLength;
  E_PaddingEncoding padding = EPD_withoutPadding;
  uint32_t filePad = 0;
  uint32_t itemPad = 0;
  bool uidPadding = false;  // blanks after a UID are read away with or without it, as every reader does
  bool verbose = false;
  T_DIMSE_BlockingMode blockMode = DIMSE_BLOCKING;
  int dimseTimeout = 0;
  // Test aids of the store server.
  uint32_t sleepAfter = 0;
  uint32_t sleepDuring = 0;
  bool abortAfter = false;
  bool abortDuring = false;
};

// Local date and time to the millisecond.
struct LocalTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
using Clock = std::function<LocalTime()>;
LocalTime NowLocal();

// Where a received object lies after its exchange.
struct StoredObject {
  std::string path;         // the path the received-file line names
  std::string directory;    // the directory holding the file ("#p")
  std::string fileName;     // its name without directory ("#f")
  bool fileExists = false;  // a complete file of this exchange lies at path
};

// The store server's study tracking and commands; the move client's receiver has none.
class StorageEvents {
 public:
  struct StudyChoice {
    bool accepted = false;  // false: refused, status set and message written
    std::string directory;  // where the object's file goes
    bool newStudy = false;  // a new study directory was opened
  };
  // Chooses the directory of an object received into memory.
  virtual StudyChoice StudyStep(DcmDataset& dataset, T_DIMSE_C_StoreRSP& response) = 0;
  // A file of the current study was written under this name (in the chosen directory).
  virtual void NameWritten(const std::string& fileName) = 0;
  // After a good exchange, before the received-file line (the reception command).
  virtual void ObjectReceived(const StoredObject& object) = 0;
  // After the received-file line (the end-of-study events).
  virtual void AfterReceivedFileLine() = 0;
  // Whether objects go through StudyStep.
  virtual bool SortsStudies() const = 0;

 protected:
  ~StorageEvents() = default;
};

class ObjectStore {
 public:
  explicit ObjectStore(StorageOptions options, StorageEvents* events = nullptr, Clock clock = NowLocal);

  // Answers a C-ECHO request with success.
  OFCondition AnswerEcho(T_ASC_Association* assoc, T_DIMSE_C_EchoRQ& request, T_ASC_PresentationContextID presId);

  // Receives, answers, writes and announces one object. Good when the data set was received
  // completely and the response sent, whatever status the response carried.
  OFCondition StoreObject(T_ASC_Association* assoc, T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId);

  const StorageOptions& options() const { return options_; }
  // The name most recently written (time names count on it).
  const std::string& LastWrittenName() const { return lastWrittenName_; }
  void ResetTimeNameCounter() { timeNameCounter_ = -1; }
  // The association whose objects this store took is over: nothing is kept open for its next one.
  void AssociationEnded() { spare_.reset(); }
  // How many objects this store has answered with success and announced (kept, or received and
  // let go under --ignore); a failed store is never counted.
  uint64_t StoredCount() const { return storedCount_; }

 private:
  struct Exchange;
  static void ProgressCallback(void* context, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                               char* imageFileName, DcmDataset** imageDataSet, T_DIMSE_C_StoreRSP* response,
                               DcmDataset** statusDetail);
  // The steps of StoreObject: the formed name, the receipt of the data set with the answer, then
  // either what a failed exchange leaves (nothing it made) or what a good one tells (the line).
  void FormName(Exchange& ex);
  OFCondition ReceiveAndAnswer(Exchange& ex);
  void DropFailedExchange(const Exchange& ex, const OFCondition& cond);
  void AnnounceStoredObject(Exchange& ex);
  bool Progress(Exchange& ex, T_DIMSE_StoreProgressState state, T_DIMSE_C_StoreRSP* response);
  void FinishInMemory(Exchange& ex, DcmDataset& dataset, T_DIMSE_C_StoreRSP& response);
  OFCondition ReceiveInMemory(Exchange& ex);
  // The steps of ReceiveBitPreserving past the file's meta information: the data set's bytes into
  // the file, the judgement whether they are the requested object whole (false after its refusal
  // is in the response), and the placing of a good file under its name.
  OFCondition ReceiveBitPreserving(Exchange& ex);
  OFCondition ReceiveIntoFile(Exchange& ex, WatchedWrite& tee);
  bool JudgeBitPreserved(Exchange& ex, WatchedWrite& tee, bool writeOk, int fd, const char* xferUid,
                         T_DIMSE_C_StoreRSP& response);
  void PlaceBitPreserved(Exchange& ex, TemporaryFile& temp, const std::string& directory, T_DIMSE_C_StoreRSP& response);
  bool PlaceFile(Exchange& ex, TemporaryFile& temp, const std::string& directory);
  void SortedMove(Exchange& ex, DcmDataset* dataset);
  int MoveIntoSortedPlace(const std::string& from, const std::string& to) const;
  // Whether an object's file is made before its data set is known, in the output directory:
  // bit-preserving, or without the study sorting that takes the directory from the data set.
  bool FileBeforeDataSet() const;
  // A new file in `directory`: the one made ahead of time when it is there.
  std::unique_ptr<TemporaryFile> NewTemporaryFile(const std::string& directory);
  // Makes the next object's file ahead of time, while the peer prepares that object.
  void PrepareNextFile();

  StorageOptions options_;
  StorageEvents* events_;
  Clock clock_;
  std::string lastWrittenName_;
  int timeNameCounter_ = -1;
  uint64_t storedCount_ = 0;
  // Only ever an unnamed file in the output directory: it leaves nothing behind when no object
  // comes for it.
  std::unique_ptr<TemporaryFile> spare_;
};

// ---- Naming rules (pure functions) ----

// The prefix of a formed name and the modality level of a sorted path: the modality
// abbreviation of the toolkit's table, or "(null)" for a SOP class without one.
std::string NamePrefixOf(const char* sopClassUID);
// A UID as it may appear in a name: every character other than a digit or "." becomes "_".
std::string UidForFileName(const std::string& uid);
// Whether a value read from a data set (in UTF-8) may become one directory level: not empty, not
// "." nor "..", no leading "." (a hidden name), no separator, quote, wildcard or control character
// (C0, DEL or C1).
bool UsableNameValue(const std::string& value);
// The directory of the sorted move: D/prefix/date/ID with unusable values replaced.
std::string SortedDirectory(const std::string& outputDirectory, const std::string& modality,
                            const std::string& studyDate, const std::string& patientId);
// The seventeen digits of a time stamp.
std::string TimeStamp(const LocalTime& t);
// The text after the last "/".
std::string FileNamePart(const std::string& path);
// The text up to and including the last "/" (empty when there is none).
std::string DirectoryPart(const std::string& path);

// Value of an element at the top level of the data set as normalised text, values joined by "\";
// empty when missing.
std::string ReadElementText(DcmItem& dataset, const DcmTagKey& tag);
// The same as a part of a name: in UTF-8, converted from the data set's character set, so that the
// name on disk, the received-file line and the control's event all show the same characters;
// empty (so unusable) when missing or when it cannot be converted.
std::string ReadNameText(DcmItem& dataset, const DcmTagKey& tag);

// "DSCP::FR::<" + path + ">" and the line end, written with one write so that processes sharing
// the output cannot split it.
void PrintReceivedFileLine(const std::string& path);
