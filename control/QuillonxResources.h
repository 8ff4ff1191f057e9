// The resources built into the control library: the service program (under the type and name that
// ServiceRuns.h gives it) and the toolbox bitmap ("BITMAP"/"1"). The table is generated at build time.
#pragma once

#include "platform/win/resources.h"

const win::ResourceTable& QuillonxResources();

// The SHA-256 of the carried service program in lower-case hex, computed when the library was built.
const char* QuillonxServiceDigest();
