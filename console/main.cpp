// The qor command: hands the process's arguments and streams to the driver.
// The exit status is the driver's result; the system keeps its low 8 bits.
#include "console/ConsoleDriver.h"

int main(int argc, char* argv[]) {
    return RunConsoleMain(argc, argv);
}
