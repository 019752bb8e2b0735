// The qortag command: hands the process's arguments to the tag tool, whose
// result is the exit status.
#include "console/TagTool.h"

int main(int argc, char* argv[]) {
    return RunTagToolMain(argc, argv);
}
