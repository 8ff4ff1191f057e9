#include "service/modes.h"

int main(int argc, char* argv[]) { return ServiceMain(argc, argv); }
