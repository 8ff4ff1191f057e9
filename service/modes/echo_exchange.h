// The pieces of the "DECHOSCU" mode below RunEchoClient (echo_exchange.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "client_options.h"

inline constexpr uint32_t kEchoTransferSyntaxCount = 30;
inline constexpr uint32_t kMaxEchoPresentationContexts = 128;

// The transfer syntaxes an echo may propose, in the order --propose-ts takes them.
extern const char* const kEchoTransferSyntaxList[kEchoTransferSyntaxCount];

// The echo mode's settings, read once from the command line.
struct EchoSettings {
  ClientSettings client;
  uint32_t transferSyntaxCount = 1;       // --propose-ts
  uint32_t presentationContextCount = 1;  // --propose-pc
};

// The --propose-pc contexts (IDs 1, 3, 5, ...) for verification, each with the first
// --propose-ts transfer syntaxes of the list.
OFCondition AddEchoContexts(T_ASC_Parameters* params, const EchoSettings& settings);

// One C-ECHO exchange on the association, with the verbose and failure lines.
OFCondition SendEcho(T_ASC_Association* assoc, const ClientSettings& settings);

// Up to settings.repeatCount echoes, stopping at the first failed exchange; the last outcome.
OFCondition RunEchoRepeats(T_ASC_Association* assoc, const ClientSettings& settings);
