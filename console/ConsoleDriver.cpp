// The qor command line: argument checks, the banner and usage text, the
// progress and result lines, and the call of exactly one whole-file
// operation. Lines meant for a person appear only when standard output is a
// terminal, so that decoded audio can go down a pipe with a quiet console.
#include "console/ConsoleDriver.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/BatchReport.h"
#include "console/StopSignals.h"

namespace {

// The progress callback is a plain function, so the start time and where its
// line goes are kept here, set by RunConsole before the operation starts.
int64_t g_startMicroseconds = 0;
FILE* g_progressStream = stderr;
bool g_progressToTerminal = false;

int64_t NowMicroseconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// Where the damage lines go, and whether the damaged frames were written.
struct DamageLines {
    FILE* stream;
    bool writtenAsSilence;
};

// One line per damaged frame: its number and the time it covers.
void PrintDamage(const QorDamage& damage, void* context) {
    const DamageLines* lines = static_cast<const DamageLines*>(context);
    // A progress line on a terminal is left standing above.
    std::fprintf(lines->stream, "%s%s\n", g_progressToTerminal ? "\n" : "",
                 DamageLine(damage, lines->writtenAsSilence).c_str());
}

bool IsValidLevel(long level) {
    return level >= INT_MIN && level <= INT_MAX && QorIsValidLevel(static_cast<int>(level));
}

// Whether an existing output was refused for holding something that the
// operation of mode `letter` does not write.
bool RefusedOutput(char letter, const char* output) {
    switch (letter) {
        case 'c':
        case 'C':
        case 'n':
        case 'N':
            return CheckExistingOutput(output, QOR_OUTPUT_COMPRESSED) != ERROR_SUCCESS;
        case 'd':
        case 'D':
            return CheckExistingOutput(output, QOR_OUTPUT_WAV) != ERROR_SUCCESS;
        default:
            return false;
    }
}

std::string RefusalText(char letter, const char* output) {
    const bool wav = letter == 'd' || letter == 'D';
    return std::string(output) + ": exists and is not " +
           (wav ? "a WAV file" : "a compressed file") + "; it is left untouched";
}

int UsageError(FILE* stream) {
    PrintUsage(stream);
    return -1;
}

bool IsModeWord(const char* word) {
    return word[0] == '-' && word[1] != '\0' && std::strchr("cCdDvVnN", word[1]) != nullptr;
}

// The batch form: "qor MODE FILE...", with -tN, -f and "--" (after which
// every word is a file) anywhere among the files.
int RunBatchForm(int argc, char* argv[], const ConsoleEnvironment& environment) {
    FILE* err = environment.err;
    const char* mode = argv[1];
    QorBatchOptions options;
    options.threads = 0;
    long level = 0;
    switch (mode[1]) {
        case 'c':
        case 'C':
        case 'n':
        case 'N':
            options.mode = mode[1] == 'c' || mode[1] == 'C' ? QOR_BATCH_COMPRESS : QOR_BATCH_CONVERT;
            level = std::strtol(mode + 2, nullptr, 10);
            if (!IsValidLevel(level)) return UsageError(err);
            options.level = static_cast<int>(level);
            break;
        case 'd':
        case 'D':
            options.mode = QOR_BATCH_DECOMPRESS;
            break;
        default:
            options.mode = QOR_BATCH_VERIFY;
            break;
    }
    std::vector<QorBatchFile> files;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const char* word = argv[i];
        if (!optionsEnded && word[0] == '-') {
            if (std::strcmp(word, "--") == 0) {
                optionsEnded = true;
            } else if (std::strcmp(word, "-f") == 0) {
                options.replaceExisting = true;
            } else if (std::strcmp(word, "--salvage") == 0 &&
                       options.mode == QOR_BATCH_DECOMPRESS) {
                options.salvage = true;
            } else if (std::strncmp(word, "-t", 2) == 0) {
                options.threads = ParseThreadCount(word + 2);
                if (options.threads == 0) return UsageError(err);
            } else {
                // Standard streams and unknown options have no place here.
                return UsageError(err);
            }
            continue;
        }
        QorBatchFile file;
        file.input = word;
        files.push_back(file);
    }
    if (files.empty()) return UsageError(err);
    if (options.threads == 0) options.threads = environment.operations.defaultThreads();

    const bool terminal = environment.outputIsTerminal;
    if (terminal) {
        switch (options.mode) {
            case QOR_BATCH_COMPRESS:
                std::fprintf(err, "Compressing (%s) ...\n", QorLevelName(options.level));
                break;
            case QOR_BATCH_DECOMPRESS:
                std::fputs("Decompressing ...\n", err);
                break;
            case QOR_BATCH_VERIFY:
                std::fputs("Verifying ...\n", err);
                break;
            default:
                std::fputs("Converting ...\n", err);
                break;
        }
    }
    int killFlag = 0;
    std::unique_ptr<CStopSignals> stopSignals;
    if (environment.stopOnSignals) stopSignals.reset(new CStopSignals(&killFlag));
    CBatchReport report(err, terminal, options.mode, static_cast<int>(files.size()));
    const int result = environment.operations.batch(&files, options, &killFlag, &report);
    stopSignals.reset();
    report.PrintSummary(result == ERROR_USER_STOPPED_PROCESSING);
    return result;
}

}  // namespace

void PrintUsage(FILE* stream) {
    std::fputs("usage:\n", stream);
    std::fputs("    qor [Input_File] [Output_File] [Mode]\n\n", stream);
    std::fputs("Modes:\n", stream);
    std::fputs("    Compress (fast):       -c1000\n", stream);
    std::fputs("    Compress (normal):     -c2000\n", stream);
    std::fputs("    Compress (high):       -c3000\n", stream);
    std::fputs("    Compress (extra high): -c4000\n", stream);
    std::fputs("    Compress (insane):     -c5000\n", stream);
    std::fputs("    Decompress:            -d\n", stream);
    std::fputs("    Verify:                -v\n", stream);
    std::fputs("    Convert:               -nXXXX\n\n", stream);
    std::fputs("Examples:\n", stream);
    std::fputs("    Compress:   qor \"Harrowind - One.wav\" \"Harrowind - One.veq\" -c2000\n",
               stream);
    std::fputs("    Decompress: qor \"Harrowind - One.veq\" \"Harrowind - One.wav\" -d\n", stream);
    std::fputs("    Decompress: qor \"Harrowind - One.veq\" - -d | WavePlay - \n", stream);
    std::fputs("    Verify:     qor \"Harrowind - One.veq\" -v\n", stream);
}

void PrintHelp(FILE* stream) {
    std::fputs(
        "\n"
        "Many files:\n"
        "    qor [Mode] [Input_File] ...   the mode first, then every input\n"
        "    Compress:   qor -c2000 *.wav  writes NAME.veq beside each NAME.wav\n"
        "    Decompress: qor -d *.veq      writes NAME.wav beside each NAME.veq\n"
        "    Verify:     qor -v *.veq\n"
        "    Convert:    qor -n3000 *.veq  replaces each file (at that level: skipped)\n"
        "    An output that exists already is skipped.\n\n"
        "Options (anywhere after the mode):\n"
        "    -tN   N threads in all, 1 ... 256 (files side by side, or frames)\n"
        "    -f    many files: replace outputs that exist already\n"
        "    --salvage  with -d: write damaged frames as silence, keep the output\n\n"
        "Environment:\n"
        "    QOR_THREADS    the thread count without -tN (else one per processor)\n"
        "    RA, RC, RCA    force a vector kernel by its code (see qor(1))\n",
        stream);
}

void ConsoleProgress(int percentDone) {
    uint64_t elapsed = static_cast<uint64_t>(NowMicroseconds() - g_startMicroseconds);
    double fraction = percentDone / 100000.0;
    double elapsedSeconds = static_cast<double>(elapsed) / 1000000.0;
    double remaining = elapsedSeconds * (1.0 / fraction - 1.0);
    double total = elapsedSeconds + remaining;
    if (g_progressToTerminal) {
        std::fprintf(g_progressStream, "Progress:%5.1f%% (%5.1f sec remaining, %5.1f sec total) \r",
                     fraction * 100.0, remaining, total);
    }
}

int RunConsole(int argc, char* argv[], const ConsoleEnvironment& environment) {
    FILE* err = environment.err;
    const bool terminal = environment.outputIsTerminal;

    // Asked for alone, help and version go to standard output and succeed.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(environment.out);
        PrintHelp(environment.out);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fprintf(environment.out, "qor %s\nformat version %d\n", QorVersion(),
                     QorFormatVersion());
        return 0;
    }

    if (terminal)
        std::fputs("--- Ormalt's Audio Console Front End (v3.96b8) (c) the qor developers ---\n",
                   err);
    if (argc < 3) return UsageError(environment.out);
    // A mode first is the batch form; a file of that name keeps the one-file
    // form it had.
    if (IsModeWord(argv[1]) && !InputExists(argv[1])) return RunBatchForm(argc, argv, environment);

    const char* input = argv[1];
    if (!InputExists(input)) {
        std::fputs("Input File Not Found...\n\n", err);
        return -1;
    }

    const char* output = argv[2];
    int modeIndex = 2;
    // "in.veq -v" verifies without an output name.
    if (strncasecmp(argv[2], "-v", 2) != 0) {
        if (argc < 4) return UsageError(err);
        modeIndex = 3;
    }
    const char* mode = argv[modeIndex];
    if (mode[0] != '-') return UsageError(err);

    // After the mode only -tN and --salvage mean something; any other word
    // (a second mode, a mistyped option, a stray name) is a usage error, so
    // that nothing runs on a command line that says more than qor understood.
    QorOptions options;
    options.threads = 0;
    for (int i = modeIndex + 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--salvage") == 0) {
            options.salvage = true;
            continue;
        }
        if (std::strncmp(argv[i], "-t", 2) != 0) return UsageError(err);
        options.threads = ParseThreadCount(argv[i] + 2);
        if (options.threads == 0) return UsageError(err);
    }

    const char letter = mode[1];
    long level = 0;
    switch (letter) {
        case 'c':
        case 'C':
        case 'n':
        case 'N':
            level = std::strtol(mode + 2, nullptr, 10);
            if (!IsValidLevel(level)) return UsageError(err);
            break;
        case 'd':
        case 'D':
        case 'v':
        case 'V':
            break;
        default:
            return UsageError(err);
    }
    // Salvage is for decompression only.
    if (options.salvage && letter != 'd' && letter != 'D') return UsageError(err);
    // Verification names every damaged frame; salvage also says it wrote
    // each as silence.
    const bool verifies = letter == 'v' || letter == 'V';
    DamageLines damageLines = {err, options.salvage};
    if (verifies || options.salvage) {
        options.onDamage = PrintDamage;
        options.damageContext = &damageLines;
    }

    if (options.threads == 0) options.threads = environment.operations.defaultThreads();

    g_startMicroseconds = NowMicroseconds();
    g_progressStream = err;
    g_progressToTerminal = terminal;
    int killFlag = 0;
    // Ctrl-C, kill and a closed terminal stop the operation as the kill flag
    // does: 4000, and an existing output untouched.
    std::unique_ptr<CStopSignals> stopSignals;
    if (environment.stopOnSignals) stopSignals.reset(new CStopSignals(&killFlag));
    int percentDone = 0;
    const ConsoleOperations& run = environment.operations;
    int result;
    switch (letter) {
        case 'c':
        case 'C':
            if (terminal)
                std::fprintf(err, "Compressing (%s) ...\n", QorLevelName(static_cast<int>(level)));
            result = run.compress(input, output, static_cast<int>(level), &percentDone,
                                  ConsoleProgress, &killFlag, options);
            break;
        case 'd':
        case 'D':
            if (terminal) std::fputs("Decompressing ...\n", err);
            result =
                run.decompress(input, output, &percentDone, ConsoleProgress, &killFlag, options);
            break;
        case 'v':
        case 'V':
            if (terminal) std::fputs("Verifying ...\n", err);
            result = run.verify(input, &percentDone, ConsoleProgress, &killFlag, options);
            break;
        default:
            if (terminal) std::fputs("Converting ...\n", err);
            result = run.convert(input, output, static_cast<int>(level), &percentDone,
                                 ConsoleProgress, &killFlag, options);
            break;
    }
    stopSignals.reset();

    if (result == ERROR_SUCCESS) {
        if (terminal) std::fputs("\rSuccess.                             (\n", err);
    } else if (result == ERROR_INVALID_OUTPUT_FILE && RefusedOutput(letter, output)) {
        // The refusal names the file, so a glob that put a WAV file in the
        // output's place is seen for what it was.
        std::fprintf(err, "\nError: %d: %s\n%s\n\n", result, GetErrorText(result),
                     RefusalText(letter, output).c_str());
    } else {
        std::fprintf(err, "\nError: %d: %s\n\n", result, GetErrorText(result));
    }
    return result;
}

ConsoleEnvironment DefaultConsoleEnvironment() {
    ConsoleEnvironment environment;
    environment.out = stdout;
    environment.err = stderr;
    environment.outputIsTerminal = isatty(1) != 0;
    environment.operations = {RunCompress, RunDecompress, RunVerify, RunConvert,
                              DefaultThreadCount, RunBatch};
    environment.stopOnSignals = true;
    return environment;
}

int RunConsoleMain(int argc, char* argv[]) {
    return RunConsole(argc, argv, DefaultConsoleEnvironment());
}
