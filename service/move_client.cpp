// The "DMOVESCU" mode.
#include "service/modes.h"
#include "service/output.h"
#include "service/service_run.h"

int RunMoveClient(ServiceRun&)
{
    // Not built yet.
    PrintProgramMessage("mode DMOVESCU is not available yet");
    return 1;
}
