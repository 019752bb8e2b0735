// The qor command: hands the process's arguments and streams to the driver.
#include "console/ConsoleDriver.h"

int main(int argc, char* argv[]) { return RunConsoleMain(argc, argv); }
