// The PDU sizes korvantis accepts for --max-pdu and the size it uses without one. The control holds
// its PDU settings to the same range and leaves the default off the command lines it builds, so both
// take the rule from here.
#pragma once

#include <cstdint>

inline constexpr int32_t kMinPDUSize = 4096;
inline constexpr int32_t kMaxPDUSize = 131072;
inline constexpr int32_t kDefaultPDUSize = 16384;
static_assert(kMinPDUSize <= kDefaultPDUSize && kDefaultPDUSize <= kMaxPDUSize, "the default is a size in range");
