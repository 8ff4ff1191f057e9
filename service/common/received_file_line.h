// The received-file line: the store server prints one for every object it has stored, and the
// control raises its event from it, so both take the marker from here.
#pragma once

// The line is the marker, "<", the path, ">" and the line end; the control finds the path between
// the first "<" and the last ">".
inline constexpr const char kReceivedFileMarker[] = "DSCP::FR::";
