// The texts the move client prints for C-MOVE responses. The toolkit's own status strings and
// message dump differ from what our users read, so both are ours.
#pragma once

#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"

// Status text of a C-MOVE response status ("Pending", "Failed: MoveDestinationUnknown", ...).
std::string MoveStatusText(uint16_t status);

// "C-Move RSP: MsgID: n [Status=...]" and the fields the response carries, one per line, each
// line ended by "\n".
std::string MoveResponseDump(const T_DIMSE_C_MoveRSP& response);
