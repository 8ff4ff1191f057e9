// Raises one toolkit logger's threshold for the lifetime of the object: for toolkit calls whose
// warnings are no news to the user (a missing built-in dictionary file, a character set the
// program handles itself), and which would otherwise print between the lines the control reads.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/oflog/oflog.h"

class QuietLogger {
 public:
  QuietLogger(const char* name, OFLogger::LogLevel level) : logger_(OFLog::getLogger(name)) {
    saved_ = logger_.getLogLevel();
    logger_.setLogLevel(level);
  }
  ~QuietLogger() { logger_.setLogLevel(saved_); }
  QuietLogger(const QuietLogger&) = delete;
  QuietLogger& operator=(const QuietLogger&) = delete;

 private:
  OFLogger logger_;
  dcmtk::log4cplus::LogLevel saved_;
};
