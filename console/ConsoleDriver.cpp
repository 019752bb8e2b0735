// Placeholder; the driver lands with the foundation work.
#include "console/ConsoleDriver.h"

int RunConsoleMain(int, char*[]) { return -1; }
