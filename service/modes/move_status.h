// The texts the move client prints for C-MOVE responses besides the status texts
// (dimse_responses.h): the toolkit's message dump differs from what our users read, so this one is our own.
#pragma once

#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "move_receiver.h"

// "C-Move RSP: MsgID: n [Status=...]" and the fields the response carries, one per line, each
// line ended by "\n".
std::string MoveResponseDump(const T_DIMSE_C_MoveRSP& response);

// Whether a final response says that the move brought everything: Success, or a warning whose
// response counts no failed sub-operation (all arrived, some with warnings), and in either case
// no failed sub-operation counted. A failure, a refusal, a cancel, a warning without the count or
// with failures, or a success that counts failures is no complete move.
bool MoveCompleted(const T_DIMSE_C_MoveRSP& final);

// Whether the receiver of a move that names this client as its destination accounts for the
// final response's count of completed sub-operations: it stored at least that many objects (a
// count the response does not carry counts as 0), refused none and lost no sub-association.
bool ReceivedWhatWasCompleted(const T_DIMSE_C_MoveRSP& final, const SubStoreTally& received);

// The one line (without "KORVANTIS: " and line end) that reports a move that did not complete:
// "Move incomplete: " + the final status's text and its number ("Failed: UnableToProcess
// (0xc000)"), or "no final response" when none came (`final` null), then "; sub-operations: " and
// the counts that the final response, or else the last pending one (`lastPending`, may be null),
// carried ("remaining 2, completed 1, failed 0, warning 0"), or "none reported"; for a move that
// names this client as its destination (`received` not null) then "; received: stored 1, refused
// 0, sub-associations lost 0".
std::string MoveIncompleteLine(const T_DIMSE_C_MoveRSP* final, const T_DIMSE_C_MoveRSP* lastPending,
                               const SubStoreTally* received = nullptr);
