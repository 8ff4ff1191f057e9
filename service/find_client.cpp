// The "DFINDSCU" mode.
#include "service/modes.h"
#include "service/output.h"
#include "service/service_run.h"

int RunFindClient(ServiceRun&)
{
    // Not built yet.
    PrintProgramMessage("mode DFINDSCU is not available yet");
    return 1;
}
