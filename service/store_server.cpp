// The "DSTORESCP" mode.
#include "service/modes.h"
#include "service/output.h"
#include "service/service_run.h"

int RunStoreServer(ServiceRun&)
{
    // Not built yet.
    PrintProgramMessage("mode DSTORESCP is not available yet");
    return 1;
}
