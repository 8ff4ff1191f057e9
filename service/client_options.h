// The options every client mode reads the same way (verbose, debug, the AE titles, the three
// timeouts, the PDU size, the repeat count, abort). Each mode walks its own reading order and
// hands these names here; the values land in gSettings and the ServiceRun (toolkit switches
// in run.toolkit).
#pragma once

#include <initializer_list>

class OptionReader;
struct ServiceRun;

// Reads longName when it is one of the shared client options and returns true (also when the
// option is not given); returns false for any other name, which the mode reads itself.
// A failed value test ends the run with the ErrorReport (exit code 1).
bool ReadCommonClientOption(OptionReader& reader, ServiceRun& run, const char* longName);
