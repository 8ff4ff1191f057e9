// The toolkit's process-wide switches that options change. A mode's option reader only records
// them (in ServiceRun::toolkit); ApplyToolkitSwitches is the one place that sets them, called by
// the mode once its options are read and before it does anything else.
#pragma once

#include <cstdint>

struct ToolkitSwitches {
  enum class Debug {
    Off,
    NetworkLayers,  // the clients' --debug: the association layer and DIMSE log at debug level
    AllLoggers,     // the store server's --debug: every toolkit logger at debug level
  };
  enum class NewVR { Unchanged, Enabled, Disabled };  // the generation of UN and UT, both together

  Debug debug = Debug::Off;
  NewVR newVR = NewVR::Unchanged;
  bool disableHostLookup = false;  // --disable-host-lookup: no reverse lookup of peer addresses
  int32_t connectionTimeout = -1;  // --timeout in seconds; -1 = the toolkit's unlimited wait
};

void ApplyToolkitSwitches(const ToolkitSwitches& switches);
