// The values of one run of korvantis, shared by start-up and the mode routines.
#pragma once

#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dcasccfg.h"
#include "dcmtk/ofstd/ofcmdln.h"
#include "dcmtk/ofstd/ofconapp.h"

// What ServiceMain holds for the duration of the run and hands to the mode routine.
struct ServiceRun {
    OFCommandLine* cmd = nullptr;          // parsed command line
    OFConsoleApplication* app = nullptr;   // name, description, identification
    std::string mode;                      // parameter 1
    std::string peer;                      // parameter 2
    uint32_t port = 104;                   // parameter 3
    std::string callingAETitle = "KORVANTIS";
    std::string calledAETitle = "COMMON";
    bool secureConnection = false;         // no option changes it
    DcmAssociationConfiguration assocConfig;  // --config-file
    int exitCode = 0;
};

// Process-wide settings; the mode routines set them from their options.
struct ServiceSettings {
    bool verbose = false;
    bool debug = false;
    bool abortInsteadOfRelease = false;
    int32_t acseTimeout = 30;
    T_DIMSE_BlockingMode dimseBlockMode = DIMSE_BLOCKING;
    int32_t dimseTimeout = 0;
    uint32_t maxReceivePDU = 16384;
    uint32_t repeatCount = 1;
    uint32_t echoTransferSyntaxCount = 1;
    uint32_t echoPresentationContextCount = 1;
    std::string outputDirectory = ".";
    std::string inventedPatientNamePrefix = "DICOM^TEST_PN_";
    std::string inventedPatientIDPrefix = "PID_";
    std::string inventedStudyIDPrefix = "SID_";
    uint32_t inventSeriesCount = 100;
    uint32_t inventStudyCount = 50;
    uint32_t inventPatientCount = 25;
    int32_t connectionTimeout = -1;        // the toolkit's connection timeout; -1 = unlimited
};

extern ServiceSettings gSettings;
