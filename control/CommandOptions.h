// The ranges the control holds its association settings to, and the options those settings put on
// the service program's command lines: one place for each rule, shared by the setters and by every
// command-line builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/common/pdu_size.h"

namespace quillon {

// The service program's own defaults: a setting at its default stays off the command line. The PDU
// size's default and range are the service program's own rule (service/common/pdu_size.h).
inline constexpr int32_t kDefaultACSETimeout = 30;

// Timeouts are whole seconds up to this; a setter stores 0 (not set) or the ACSE default beyond it.
inline constexpr int32_t kMaxTimeout = 999;

// The peer of the runs against the control's own store server, and the unused peer parameter of the
// server itself.
inline constexpr char kLocalHost[] = "127.0.0.1";

// A PDU size the control accepts: the service program's range, 4096 ... 131072. A setter stores the
// default for any other.
bool PduSizeInRange(int32_t pduSize);

// A port an echo, a store or the store server is run with: 1 ... 32767.
bool PortInRange(int32_t port);

// "-pdu" and the size, when it is in range and not the default.
void AppendPduSize(std::vector<std::string>& args, int32_t pduSize);

// `option` ("-to", "-td") and the seconds, when they are not 0 and not above 999. A negative value goes
// out as it is, for the service program to refuse: the run fails rather than silently running without
// the limit the host asked for (only the move's DIMSE timeout is stored unchecked).
void AppendTimeout(std::vector<std::string>& args, const char* option, int32_t seconds);

// "-ta" and the seconds, as AppendTimeout, and not at the default.
void AppendAcseTimeout(std::vector<std::string>& args, int32_t seconds);

// `option` ("-aet", "-aec", "-aem") and the title, when it is not empty. The title is one literal
// value whatever it holds (blanks, a leading "-" or "@").
void AppendTitle(std::vector<std::string>& args, const char* option, const std::string& title);

// "-to", "-ta", "-td", then the PDU size: the association limits of the find and move clients.
void AppendAssociationLimits(std::vector<std::string>& args, int32_t timeout, int32_t acseTimeout, int32_t dimseTimeout,
                             int32_t pduSize);

// True when `text` holds a NUL character. The system takes an argument only up to its first NUL, so
// such a value would reach the service program cut short, as another value: an operation whose command
// line would carry one runs nothing (the host's setting keeps the whole text).
bool HoldsNul(const std::string& text);
bool AnyHoldsNul(const std::vector<std::string>& args);

// The peer and the port, the last two parameters of every run, through QuoteArgument.
void AppendPeer(std::vector<std::string>& args, const std::string& host, int32_t port);

}  // namespace quillon
