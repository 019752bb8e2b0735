// The command-line driver of qor: parses the arguments, runs one whole-file
// operation (or, with the mode first, one batch of files) and reports
// progress and the result. The operations, streams and
// terminal test are injectable so that tests can drive it.
#pragma once

#include <cstdio>
#include <vector>

#include "lib/qor.h"

struct ConsoleOperations {
    int (*compress)(const char*, const char*, int, int*, ProgressCallback, int*, const QorOptions&);
    int (*decompress)(const char*, const char*, int*, ProgressCallback, int*, const QorOptions&);
    int (*verify)(const char*, int*, ProgressCallback, int*, const QorOptions&);
    int (*convert)(const char*, const char*, int, int*, ProgressCallback, int*, const QorOptions&);
    // The thread count without -tN.
    int (*defaultThreads)();
    // The batch form: the mode word first, then the files.
    int (*batch)(std::vector<QorBatchFile>*, const QorBatchOptions&, int*, IQorBatchReport*);
};

struct ConsoleEnvironment {
    FILE* out;              // standard output (usage with too few arguments)
    FILE* err;              // standard error (everything else)
    bool outputIsTerminal;  // isatty on descriptor 1
    ConsoleOperations operations;
    // SIGINT, SIGTERM and SIGHUP set the kill flag while the operation runs.
    bool stopOnSignals = false;
};

// The library's own operations, standard streams and isatty(1).
ConsoleEnvironment DefaultConsoleEnvironment();

// Prints the usage text to the stream.
void PrintUsage(FILE* stream);

// Prints the section that --help adds after the usage text: the batch form,
// the options and the environment variables.
void PrintHelp(FILE* stream);

// The progress line; writes to the stream of the running RunConsole call.
void ConsoleProgress(int percentDone);

// Runs the driver; returns the exit status value (0, -1 or an error code).
int RunConsole(int argc, char* argv[], const ConsoleEnvironment& environment);

int RunConsoleMain(int argc, char* argv[]);
