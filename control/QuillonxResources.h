// The resources built into the control library: the service program (under the type and name that
// ServiceRuns.h gives it) and the toolbox bitmap ("BITMAP"/"1"). The table is generated at build time.
#pragma once

#include "platform/win/resources.h"

const win::ResourceTable& QuillonxResources();
