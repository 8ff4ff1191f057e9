// The values of one run of korvantis, shared by start-up and the mode routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dcasccfg.h"
#include "dcmtk/ofstd/ofcmdln.h"
#include "dcmtk/ofstd/ofconapp.h"
#include "toolkit_switches.h"

// One command-line argument after response files and wildcards were expanded, as the parser
// classified it. OptionReader works on these, so that an option's values are exactly the
// arguments written after it and a short name shared by two registrations means the first.
struct ServiceArgument {
  enum Kind { kOption, kValue, kParameter };
  Kind kind = kParameter;
  std::string text;       // as written; parameters without their quotes, wildcards expanded
  int registration = -1;  // option and value: index of the option in the option table
};

// What ServiceMain holds for the duration of the run and hands to the mode routine.
struct ServiceRun {
  OFCommandLine* cmd = nullptr;             // parsed command line
  OFConsoleApplication* app = nullptr;      // name, description, identification
  std::string mode;                         // parameter 1
  DcmAssociationConfiguration assocConfig;  // --config-file
  ToolkitSwitches toolkit;                  // recorded by the mode's option reader
  int exitCode = 0;

  // Every parameter in command-line order (index 0 the mode keyword, 1 the peer, 2 the port,
  // then the files), exactly as the parser stored them. Read files from here: the toolkit's
  // own copy (cmd->getParam) can only hold a parameter that looks like an option ("-x.dcm")
  // with "./" in front.
  std::vector<std::string> parameters;
  std::vector<ServiceArgument> arguments;  // every argument, classified
};
