// The resources built into the control library: the service program ("ZOLMA"/"QOLBENIX") and the
// toolbox bitmap ("BITMAP"/"1"). The table is generated at build time.
#pragma once

#include "platform/win/resources.h"

const win::ResourceTable& QuillonxResources();

inline constexpr char kServiceProgramResourceType[] = "ZOLMA";
inline constexpr char kServiceProgramResourceName[] = "QOLBENIX";
