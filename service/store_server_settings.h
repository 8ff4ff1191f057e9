// The store server's one settings record: filled once from the command line, in the order of
// the option table, with every check at the moment its option is read; only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "service/storage.h"
#include "service/transfer_syntax_preference.h"

struct ServiceRun;

struct StoreServerSettings {
    bool fork = false;
    bool forkedChild = false;
    int32_t acseTimeout = 30;
    bool dimseTimeoutGiven = false;
    int32_t dimseTimeout = 0;
    bool verbose = false;
    bool debug = false;
    std::string outputDirectory = ".";
    bool outputSubdir = false;
    TransferSyntaxPreference preference = TransferSyntaxPreference::Uncompressed;
    std::string aeTitle = "KORVANTIS";
    uint32_t maxPdu = 16384;
    bool disableHostLookup = false;
    bool refuse = false;
    bool reject = false;
    bool ignore = false;
    uint32_t sleepAfter = 0;
    uint32_t sleepDuring = 0;
    bool abortAfter = false;
    bool abortDuring = false;
    bool promiscuous = false;
    bool uidPadding = false;
    bool configGiven = false;
    std::string configFile;
    std::string profile;  // normalised: no white space, upper case
    bool bitPreserving = false;
    bool writeDataset = false;
    OutputTransferSyntax writeXfer = OutputTransferSyntax::Same;
    E_GrpLenEncoding groupLength = EGL_recalcGL;
    E_EncodingType lengthEncoding = EET_ExplicitLength;
    E_PaddingEncoding padding = EPD_withoutPadding;
    uint32_t filePad = 0;
    uint32_t itemPad = 0;
    bool sortConcStudies = false;
    std::string studyPrefix;
    bool uniqueFilenames = false;
    bool timeNames = false;
    std::string extension;
    bool execOnReception = false;
    std::string receptionCommand;
    bool execOnEndOfStudy = false;
    std::string endOfStudyCommand;
    bool renameOnEndOfStudy = false;
    bool eostudyTimeoutGiven = false;
    int32_t eostudyTimeout = 0;
    bool execSync = false;

    // The storage settings of the receiving part.
    StorageOptions Storage() const;
};

// Reads every option of the store server in table order. A failed check writes its report and
// ends the process with exit code 1. Process-wide toolkit switches (host lookup, new VRs,
// debug output) are set as their options are read.
StoreServerSettings ReadStoreServerSettings(ServiceRun& run);
