// The PDU sizes korvantis accepts for --max-pdu and the size it uses without one. The control holds
// its PDU settings to the same range and leaves the default off the command lines it builds, so both
// take the rule from here.
#pragma once

#include <cstdint>

inline constexpr int32_t kMinPDUSize = 4096;
inline constexpr int32_t kMaxPDUSize = 131072;
inline constexpr int32_t kDefaultPDUSize = 16384;
static_assert(kMinPDUSize <= kDefaultPDUSize && kDefaultPDUSize <= kMaxPDUSize, "the default is a size in range");

// Whether the toolkit can send to a peer that announced this maximum PDU length: 0 means no limit;
// otherwise a P-DATA-TF PDU must have room for more than its own and its PDV item's headers (12
// bytes). An association with a peer it cannot send to is refused at once: accepted, its objects
// would be stored and every answer then fail.
inline constexpr bool PeerMaxPDUUsable(long length) { return length == 0 || length > 12; }
