// The "DECHOSCU" mode.
#include "service/modes.h"
#include "service/output.h"
#include "service/service_run.h"

int RunEchoClient(ServiceRun&)
{
    // Not built yet.
    PrintProgramMessage("mode DECHOSCU is not available yet");
    return 1;
}
