// The "DSTORESCU" mode.
#include "service/modes.h"
#include "service/output.h"
#include "service/service_run.h"

int RunStoreClient(ServiceRun&)
{
    // Not built yet.
    PrintProgramMessage("mode DSTORESCU is not available yet");
    return 1;
}
