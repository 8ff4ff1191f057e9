// The AE title of the stop association: used as calling and called title by the control's stop
// run, accepted by the store server only from this machine. Never printed.
#pragma once

inline constexpr const char kStopAETitle[] = "~QLN~STOP~7Z4KX~";
static_assert(sizeof(kStopAETitle) - 1 == 16, "the stop title has 16 characters");
