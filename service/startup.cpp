// Program entry: start-up steps, command-line parsing and dispatch on the mode keyword.
#include "service/modes.h"
#include "service/output.h"
#include "service/service_run.h"

ServiceSettings gSettings;

int ServiceMain(int, char*[])
{
    PrintRefusalLine();
    return 0;
}
