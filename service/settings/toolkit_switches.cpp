/*
 * Applies the switches that the option readers recorded to the toolkit's process-wide logger
 * levels and global flags. Off and Unchanged leave those settings as they are, while the
 * connection timeout is set on every call, -1 included.
 */
#include "toolkit_switches.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcobject.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/oflog/oflog.h"

void ApplyToolkitSwitches(const ToolkitSwitches& switches) {
  switch (switches.debug) {
    case ToolkitSwitches::Debug::Off:
      break;
    case ToolkitSwitches::Debug::NetworkLayers:
      // The association layer and DIMSE both log through the dcmnet logger.
      OFLog::getLogger("dcmtk.dcmnet").setLogLevel(OFLogger::DEBUG_LOG_LEVEL);
      break;
    case ToolkitSwitches::Debug::AllLoggers:
      OFLog::configure(OFLogger::DEBUG_LOG_LEVEL);
      break;
  }
  if (switches.newVR != ToolkitSwitches::NewVR::Unchanged) {
    const OFBool enable = switches.newVR == ToolkitSwitches::NewVR::Enabled ? OFTrue : OFFalse;
    dcmEnableUnknownVRGeneration.set(enable);
    dcmEnableUnlimitedTextVRGeneration.set(enable);
  }
  // This only switches the lookup off and never switches it back on.
  if (switches.disableHostLookup) dcmDisableGethostbyaddr.set(OFTrue);
  dcmConnectionTimeout.set(switches.connectionTimeout);
}
