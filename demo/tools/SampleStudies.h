// The studies of the demo's sample archive and the file the form's "Start StoreSCU" sends, written
// with fixed identities (the archive is made fresh for every demo run). The patients differ in the
// part of their ID and name the result tree shows, and one has a name outside ASCII, written in
// ISO_IR 100 (Latin-1) as an archive of that character set would hold it.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace samples {

// The sample studies, their files named under `dir`. Patient names are the bytes stored in the files
// (ISO_IR 100).
testsupport::StudySet SampleStudies(const std::string& dir);
// Writes them into `dir` (made if missing). Throws std::runtime_error when a file cannot be written.
testsupport::StudySet WriteSampleStudies(const std::string& dir);

// The patient of the file the store client sends.
inline constexpr const char* kSendPatientId = "DEMO-SEND";
inline constexpr const char* kSendPatientName = "DEMO^SEND";
bool WriteSendFile(const std::string& path, std::string* error);

}  // namespace samples
