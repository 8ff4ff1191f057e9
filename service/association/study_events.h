// End-of-study events of the store server: study sub-directories, the end of a study by another
// study or by the timeout, renaming of a closed study's files, and the commands run on reception
// and at the end of a study.
#pragma once

#include <string>
#include <vector>

#include "storage.h"

struct StoreServerSettings;

// The calling and called titles of the last acknowledged association, quoted for a command line
// (they outlive the association; the commands of the study events use them, the acceptor
// fills them in).
struct QuotedTitles {
  std::string calling;
  std::string called;
};

class StudyEvents final : public StorageEvents {
 public:
  StudyEvents(const StoreServerSettings& settings, const QuotedTitles& titles, Clock clock = NowLocal);

  StudyChoice StudyStep(DcmDataset& dataset, T_DIMSE_C_StoreRSP& response) override;
  void NameWritten(const std::string& fileName) override;
  void ObjectReceived(const StoredObject& object) override;
  void AfterReceivedFileLine() override;
  bool SortsStudies() const override;

  bool StudyOpen() const { return !lastStudyUID_.empty(); }
  // The wait for a command or an association ended by the end-of-study timeout.
  void EndStudyByTimeout();
  void RunEndOfStudyEvents();

  const std::string& StudyDir() const { return studyDir_; }

 private:
  void RenameStudyFiles();
  void ExecOnEndOfStudy();

  const StoreServerSettings& settings_;
  const QuotedTitles& titles_;
  Clock clock_;
  std::string lastStudyUID_;
  std::string studyDir_;
  std::string closedStudyDir_;
  bool endedByTimeout_ = false;
  std::vector<std::string> openStudyNames_;    // files written into the open study's directory
  std::vector<std::string> closedStudyNames_;  // captured when that study ended
};
