// A failure that carries the whole message its mode prints for it. Readers and start-up steps
// return it as the toolkit returns its own conditions, so that the mode's routine prints it and
// returns the exit code instead of the step ending the process.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

// The toolkit keeps module numbers up to 1023 for itself.
inline constexpr unsigned short kServiceConditionModule = 1024;

// The codes of that module: conditions compare by module and code only, so each kind of failure
// the program tells apart has its own.
enum ServiceConditionCode : unsigned short {
  kMessageFailureCode = 1,
  kErrorReportFailureCode = 2,
  kStopAssociationServedCode = 3,  // association_acceptor.h
};

inline OFCondition MessageFailure(const std::string& message) {
  return OFCondition(kServiceConditionModule, kMessageFailureCode, OF_error, message.c_str());
}

// A failure of the command line or of a mode's set-up whose message the mode's routine (or start-up)
// prints as the ErrorReport (PrintErrorReport), ending the run with exit code 1.
inline OFCondition ErrorReportFailure(const std::string& message) {
  return OFCondition(kServiceConditionModule, kErrorReportFailureCode, OF_error, message.c_str());
}

inline bool IsErrorReportFailure(const OFCondition& cond) {
  return cond.module() == kServiceConditionModule && cond.code() == kErrorReportFailureCode;
}
