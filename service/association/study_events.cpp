#include "study_events.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "exec_command.h"
#include "output.h"
#include "store_server_settings.h"

namespace {

// Makes the new directory of a study: `path`, or, when that name is taken (by a study that began in
// the same millisecond, a directory of an earlier run, anything else of that name), the first free
// one of path + "_0000", "_0001", ...; a study never shares a directory with another, nor is it
// refused for its name. `path` is then the directory made (or the last name tried). Returns 0 or
// the error number.
int MakeStudyDirectory(std::string& path) {
  const std::string base = path;
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  for (unsigned suffix = 0; errno == EEXIST && suffix <= 9999; ++suffix) {
    char number[16];
    snprintf(number, sizeof number, "_%04u", suffix);
    path = base + number;
    if (mkdir(path.c_str(), 0777) == 0) return 0;
  }
  return errno;
}

}  // namespace

StudyEvents::StudyEvents(const StoreServerSettings& settings, const QuotedTitles& titles, Clock clock)
    : settings_(settings), titles_(titles), clock_(std::move(clock)) {}

bool StudyEvents::SortsStudies() const { return settings_.sortConcStudies; }

StorageEvents::StudyChoice StudyEvents::StudyStep(DcmDataset& dataset, T_DIMSE_C_StoreRSP& response) {
  StudyChoice choice;
  if (!dataset.tagExists(DCM_StudyInstanceUID, OFFalse)) {
    PrintErr("storescp: No study instance UID found in data set.\n");
    response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
    return choice;
  }
  const std::string current = ReadElementText(dataset, DCM_StudyInstanceUID);

  if (lastStudyUID_.empty() || lastStudyUID_ != current) {
    if (!lastStudyUID_.empty()) {
      closedStudyDir_ = studyDir_;
      // The closed study's own files, whatever happens to the object that closed it.
      closedStudyNames_ = std::move(openStudyNames_);
    }
    openStudyNames_.clear();
    lastStudyUID_ = current;
    const LocalTime t = clock_();
    char stamp[64];
    snprintf(stamp, sizeof stamp, "_%04u%02u%02u_%02u%02u%02u%03u", t.year, t.month, t.day, t.hour, t.minute, t.second,
             t.millisecond);
    studyDir_ = settings_.storage.outputDirectory + "/" + settings_.studyPrefix + stamp;
    if (MakeStudyDirectory(studyDir_) != 0) {
      PrintErr("storescp: Could not create subdirectory %s.\n", studyDir_.c_str());
      response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
      // No study stays open on a directory that is missing or not ours.
      lastStudyUID_.clear();
      studyDir_.clear();
      return choice;
    }
    choice.newStudy = true;
  }
  choice.accepted = true;
  choice.directory = studyDir_;
  return choice;
}

void StudyEvents::NameWritten(const std::string& fileName) { openStudyNames_.push_back(fileName); }

void StudyEvents::ObjectReceived(const StoredObject& object) {
  if (!settings_.execOnReception) return;
  std::vector<std::pair<std::string, std::string>> values;
  if (!settings_.storage.ignore) {
    values.emplace_back("#p", object.directory);
    values.emplace_back("#f", object.fileName);
  }
  values.emplace_back("#a", titles_.calling);
  values.emplace_back("#c", titles_.called);
  RunCommand(ReplacePlaceholders(settings_.receptionCommand, values), settings_.execSync);
}

void StudyEvents::AfterReceivedFileLine() { RunEndOfStudyEvents(); }

void StudyEvents::EndStudyByTimeout() {
  endedByTimeout_ = true;
  closedStudyDir_ = studyDir_;
  closedStudyNames_ = std::move(openStudyNames_);
  openStudyNames_.clear();
  RunEndOfStudyEvents();
  lastStudyUID_.clear();
  studyDir_.clear();
  endedByTimeout_ = false;
}

void StudyEvents::RunEndOfStudyEvents() {
  if (settings_.renameOnEndOfStudy && !closedStudyDir_.empty()) RenameStudyFiles();
  if (settings_.execOnEndOfStudy && !closedStudyDir_.empty()) ExecOnEndOfStudy();
  closedStudyDir_.clear();
  closedStudyNames_.clear();
}

void StudyEvents::RenameStudyFiles() {
  int n = 1;
  for (const std::string& name : closedStudyNames_) {
    // The first two letters of the modality prefix: in a time name after the 17 digits and
    // "." (or after "_" and the four counter digits and "."), otherwise at the start.
    size_t start = 0;
    if (settings_.storage.naming == FileNaming::Time) start = (name.size() > 17 && name[17] == '_') ? 23 : 18;
    const std::string letters = start < name.size() ? name.substr(start, 2) : std::string();
    char number[32];
    snprintf(number, sizeof number, "%06d", n);
    const std::string from = closedStudyDir_ + "/" + name;
    const std::string to = closedStudyDir_ + "/" + letters + number;
    if (MoveWithoutReplacing(from, to) != 0) {
      PrintErr("storescp: Cannot rename file '%s' to '%s'.\n", from.c_str(), to.c_str());
      continue;
    }
    ++n;
  }
}

void StudyEvents::ExecOnEndOfStudy() {
  std::vector<std::pair<std::string, std::string>> values = {
      {"#p", closedStudyDir_}, {"#a", titles_.calling}, {"#c", titles_.called}};
  RunCommand(ReplacePlaceholders(settings_.endOfStudyCommand, values), settings_.execSync);
}
