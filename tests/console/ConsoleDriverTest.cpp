// The qor command line: argument handling, the usage text and the stream it
// goes to, terminal-only lines, the result lines and the exit status, with
// injected operations; and the built program under a pipe and a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "console/ConsoleDriver.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// Tests a command line front end at two levels. Drive calls RunConsole in this process with fake
// operations and in-memory streams; the fakes note their arguments in file-wide variables and
// return a preset result, which the tests compare together with the captured text. RunProgram
// instead forks and executes the built program, with a pipe or a pseudo-terminal as its standard
// output, and collects both streams and the exit status. Drive resets the call records, the result
// and the progress steps on each call, but not g_damage, so a test that fills that list has to
// empty it again.
const char kUsage[] =
    "usage:\n"
    "    qor [Input_File] [Output_File] [Mode]\n\n"
    "Modes:\n"
    "    Compress (fast):       -c1000\n"
    "    Compress (normal):     -c2000\n"
    "    Compress (high):       -c3000\n"
    "    Compress (extra high): -c4000\n"
    "    Compress (insane):     -c5000\n"
    "    Decompress:            -d\n"
    "    Verify:                -v\n"
    "    Convert:               -nXXXX\n\n"
    "Examples:\n"
    "    Compress:   qor \"Harrowind - One.wav\" \"Harrowind - One.veq\" -c2000\n"
    "    Decompress: qor \"Harrowind - One.veq\" \"Harrowind - One.wav\" -d\n"
    "    Decompress: qor \"Harrowind - One.veq\" - -d | WavePlay - \n"
    "    Verify:     qor \"Harrowind - One.veq\" -v\n";

const char kBanner[] = "--- Ormalt's Audio Console Front End (v3.96b8) ";
// The leading carriage return puts this over the progress line, which itself ends in a carriage
// return and not in a line feed.
const char kSuccess[] = "\rSuccess.                             (\n";

// What the fake operations saw, and what they do.
struct Call {
    // Stays 0 when no operation ran, which is how the tests recognise a refused command line.
    char mode = 0;
    std::string input, output;
    int level = 0;
    bool progressIsConsole = false;
    bool pointersGiven = false;
    // A value the driver is not expected to pass, so that a missing pointer is not mistaken for a
    // flag of 0.
    int killFlag = -99;
    int threads = 0;
    bool salvage = false;
    bool reportsDamage = false;
};
Call g_call;
// Damage the fake operations report when the console asks for reports.
std::vector<QorDamage> g_damage;
// The code that the fake operations return, set by Drive.
int g_result = 0;
// Handed to the progress callback in thousandths of a percent: 50000 is shown as 50.0%.
std::vector<int> g_progressSteps;

// No tested -t word asks for 7, so a 7 in a record shows that the count came from
// FakeDefaultThreads.
const int kDefaultThreads = 7;

int FakeDefaultThreads() {
    return kDefaultThreads;
}

// Shared by the four one-file fakes. It copies the names into strings, because the pointers lead
// into storage that Drive releases on return, and then plays the preset progress and damage
// through the callbacks it was given.
void Record(char mode, const char* input, const char* output, int level, int* percent,
            ProgressCallback callback, int* kill, const QorOptions& options) {
    g_call.mode = mode;
    g_call.threads = options.threads;
    g_call.input = input;
    // Verification has no output file and passes null, which is recorded as an empty name.
    g_call.output = output ? output : "";
    g_call.level = level;
    // Comparing the function pointer shows that the console's own callback was handed over, not
    // merely some callback.
    g_call.progressIsConsole = callback == ConsoleProgress;
    g_call.pointersGiven = percent != nullptr && kill != nullptr;
    g_call.killFlag = kill ? *kill : -99;
    g_call.salvage = options.salvage;
    g_call.reportsDamage = options.onDamage != nullptr;
    for (int step : g_progressSteps) callback(step);
    // Damage is delivered only if the driver installed a handler, and with the driver's own
    // context pointer.
    if (options.onDamage)
        for (const QorDamage& damage : g_damage) options.onDamage(damage, options.damageContext);
}

int FakeCompress(const char* in, const char* out, int level, int* p, ProgressCallback cb, int* k,
                 const QorOptions& o) {
    Record('c', in, out, level, p, cb, k, o);
    return g_result;
}
int FakeDecompress(const char* in, const char* out, int* p, ProgressCallback cb, int* k,
                   const QorOptions& o) {
    Record('d', in, out, 0, p, cb, k, o);
    return g_result;
}
// With neither a level nor an output to pass on, it records 0 and null in their place.
int FakeVerify(const char* in, int* p, ProgressCallback cb, int* k, const QorOptions& o) {
    Record('v', in, nullptr, 0, p, cb, k, o);
    return g_result;
}
int FakeConvert(const char* in, const char* out, int level, int* p, ProgressCallback cb, int* k,
                const QorOptions& o) {
    Record('n', in, out, level, p, cb, k, o);
    return g_result;
}

// What the fake batch saw.
struct BatchCall {
    bool ran = false;
    QorBatchOptions options;
    std::vector<std::string> inputs;
};
BatchCall g_batch;

// Notes the options and the input names and touches no file, so the names in the tests need not
// exist.
int FakeBatch(std::vector<QorBatchFile>* files, const QorBatchOptions& options, int*,
              IQorBatchReport*) {
    g_batch.ran = true;
    g_batch.options = options;
    for (const QorBatchFile& file : *files) g_batch.inputs.push_back(file.input);
    return g_result;
}

struct Outcome {
    int result;
    std::string out, err;
};

// Runs the driver on "qor" + arguments with captured streams.
Outcome Drive(std::vector<std::string> arguments, bool terminal, int result = 0,
              std::vector<int> progressSteps = {}) {
    // Cleared before the run, so that a command line that starts nothing cannot pass on the record
    // of an earlier one.
    g_call = Call();
    g_batch = BatchCall();
    g_result = result;
    g_progressSteps = progressSteps;
    std::vector<std::string> words = {"qor"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not grow or change until RunConsole
    // has returned.
    for (std::string& word : words) argv.push_back(&word[0]);
    // Ends the array with a null pointer, as main receives it; the argument count passed below
    // leaves it out.
    argv.push_back(nullptr);

    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    ConsoleEnvironment environment;
    // The stream allocates the buffer itself and sets the pointer and the size when it is flushed
    // or closed.
    environment.out = open_memstream(&outText, &outSize);
    environment.err = open_memstream(&errText, &errSize);
    environment.outputIsTerminal = terminal;
    environment.operations = {FakeCompress, FakeDecompress, FakeVerify, FakeConvert,
                              FakeDefaultThreads, FakeBatch};
    Outcome outcome;
    outcome.result = RunConsole(static_cast<int>(words.size()), argv.data(), environment);
    // Closing comes first, because the text and size are not dependable until then. The buffers
    // outlive the streams and have to be released with free.
    std::fclose(environment.out);
    std::fclose(environment.err);
    outcome.out.assign(outText, outSize);
    outcome.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return outcome;
}

class ConsoleDriver : public ::testing::Test {
protected:
    // The driver looks for the input before it starts a one-file operation, so a real file is
    // needed. Its three bytes are no audio, which does not matter as the fakes never open it.
    void SetUp() override {
        m_input = m_dir.File("in.wav");
        WriteFile(m_input, Bytes{1, 2, 3});
    }
    TempDir m_dir;
    std::string m_input;
};

}  // namespace

TEST(ConsoleUsage, TextIsExact) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    PrintUsage(stream);
    std::fclose(stream);
    EXPECT_EQ(kUsage, std::string(text, size));
    std::free(text);
}

// Each row lists the words after the program name and what must follow: usage on one stream with
// result -1, or one operation with its level, output and threads. No words at all or a lone file
// put the usage on standard output; words that are refused put it on standard error.
TEST_F(ConsoleDriver, ArgumentsSelectTheModeOrGiveUsage) {
    const std::string in = m_input;
    enum Usage { NONE, ON_OUT, ON_ERR };
    // The rows pin down two number rules. A level is read leniently, so -c2000x, "-c 3000" and
    // -c+4000 pass if the number is a known level. A thread count must be digits only and lie
    // between 1 and 256, so -t016 means 16 while -t+4 and -t4x are refused; the last of several
    // valid counts wins.
    struct Case {
        std::vector<std::string> arguments;
        Usage usage;
        char mode;  // operation run, 0 for none
        int level;
        std::string output;
        int threads;  // what the operation is given
    } cases[] = {
        {{}, ON_OUT, 0, 0, "", 0},
        {{in}, ON_OUT, 0, 0, "", 0},
        {{in, "out.veq"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "c2000"}, ON_ERR, 0, 0, "", 0},
        {{in, "c2000"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2500"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c999"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c7000"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c0"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c-2000"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-cabc"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c99999999999999999999"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-n"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-x"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "d"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000"}, NONE, 'c', 2000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c2000x"}, NONE, 'c', 2000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c 3000"}, NONE, 'c', 3000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c+4000"}, NONE, 'c', 4000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c1000"}, NONE, 'c', 1000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c5000"}, NONE, 'c', 5000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c6000"}, NONE, 'c', 6000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-C2000"}, NONE, 'c', 2000, "out.veq", kDefaultThreads},
        {{in, "out.wav", "-d"}, NONE, 'd', 0, "out.wav", kDefaultThreads},
        {{in, "out.wav", "-D"}, NONE, 'd', 0, "out.wav", kDefaultThreads},
        {{in, "-", "-d"}, NONE, 'd', 0, "-", kDefaultThreads},
        {{in, "-", "-d", "ignored"}, ON_ERR, 0, 0, "", 0},
        {{in, "-v"}, NONE, 'v', 0, "", kDefaultThreads},
        {{in, "-V"}, NONE, 'v', 0, "", kDefaultThreads},
        {{in, "-Verify"}, NONE, 'v', 0, "", kDefaultThreads},
        {{in, "out.veq", "-v"}, NONE, 'v', 0, "", kDefaultThreads},
        {{in, "out.veq", "-n3000"}, NONE, 'n', 3000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-N3000"}, NONE, 'n', 3000, "out.veq", kDefaultThreads},
        {{"-", "out.veq", "-c2000"}, NONE, 'c', 2000, "out.veq", kDefaultThreads},
        {{in, "out.veq", "-c5000", "-t8"}, NONE, 'c', 5000, "out.veq", 8},
        {{in, "out.veq", "-c2000", "-t1"}, NONE, 'c', 2000, "out.veq", 1},
        {{in, "out.veq", "-c2000", "-t256"}, NONE, 'c', 2000, "out.veq", 256},
        {{in, "out.veq", "-c2000", "-t016"}, NONE, 'c', 2000, "out.veq", 16},
        {{in, "-v", "-t4"}, NONE, 'v', 0, "", 4},
        {{in, "out.wav", "-d", "-t3"}, NONE, 'd', 0, "out.wav", 3},
        {{in, "out.veq", "-n3000", "-t2"}, NONE, 'n', 3000, "out.veq", 2},
        {{in, "out.wav", "-d", "-t5", "-x"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c1000", "-c5000"}, ON_ERR, 0, 0, "", 0},
        {{in, "-v", "-v"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-f"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.wav", "-d", "-t2", "-t6"}, NONE, 'd', 0, "out.wav", 6},
        {{in, "out.wav", "-d", "-T9"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t0"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-tabc"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t-1"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t300"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t257"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t+4"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t 4"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.veq", "-c2000", "-t4x"}, ON_ERR, 0, 0, "", 0},
        {{in, "-v", "-threads"}, ON_ERR, 0, 0, "", 0},
        {{in, "out.wav", "-d", "-t8", "-t0"}, ON_ERR, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        std::string trace;
        // The temporary folder differs from run to run, so the trace shows a fixed name in its
        // place.
        for (const std::string& a : c.arguments) trace += (a == in ? "in.wav" : a) + " ";
        SCOPED_TRACE("qor " + trace);
        Outcome o = Drive(c.arguments, false);
        EXPECT_EQ(c.mode, g_call.mode);
        // Both streams are checked in every row, so a usage text on the wrong one fails, and so
        // does stray output from a successful run.
        EXPECT_EQ(c.usage == ON_OUT ? kUsage : "", o.out);
        EXPECT_EQ(c.usage == ON_ERR ? kUsage : "", o.err);
        if (c.mode == 0) {
            EXPECT_EQ(-1, o.result);
            continue;
        }
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(c.arguments[0], g_call.input);
        EXPECT_EQ(c.level, g_call.level);
        EXPECT_EQ(c.output, g_call.output);
        EXPECT_EQ(c.threads, g_call.threads);
        EXPECT_TRUE(g_call.progressIsConsole);
        EXPECT_TRUE(g_call.pointersGiven);
        // The stop flag has to be clear when the operation starts, or the operation could take it
        // for a request to stop.
        EXPECT_EQ(0, g_call.killFlag);
    }
}

// --salvage is a word after the mode of decompression only; verification
// and salvage print one line per damaged frame (a time as minutes, seconds
// and hundredths), and the result keeps the operation's code.
TEST_F(ConsoleDriver, SalvageAndVerifyPrintALinePerDamagedFrame) {
    const std::string in = m_input;
    struct Case {
        std::vector<std::string> arguments;
        char mode;  // 0: a usage error
        bool salvage;
        // A null pointer leaves the text unchecked in that row; an empty string demands that no
        // damage line appears.
        const char* lines;
    } cases[] = {
        {{in, "out.wav", "-d", "--salvage"},
         'd',
         true,
         "frame 12: 1:13.54\u2013"
         "1:20.23 damaged, written as silence\n"
         "frame 13: 74:59.99\u2013"
         "75:00.00 damaged, written as silence\n"},
        {{in, "-", "-d", "-t8", "--salvage"}, 'd', true, nullptr},
        {{in, "-", "-d", "--salvage", "-t8"}, 'd', true, nullptr},
        {{in, "-v"},
         'v',
         false,
         "frame 12: 1:13.54\u2013"
         "1:20.23 damaged\n"
         "frame 13: 74:59.99\u2013"
         "75:00.00 damaged\n"},
        {{in, "out.wav", "-d"}, 'd', false, ""},
        {{in, "-v", "--salvage"}, 0, false, ""},
        {{in, "out.veq", "-c2000", "--salvage"}, 0, false, ""},
        {{in, "out.veq", "-n3000", "--salvage"}, 0, false, ""},
        {{in, "out.wav", "-d", "--Salvage"}, 0, false, ""},
        {{in, "out.wav", "-d", "-salvage"}, 0, false, ""},
    };
    // Each entry holds the frame, its first and last position and the rate. At rate 100, position
    // 7354 is 73.54 seconds, shown as 1:13.54. In the second entry 44100 * 99 / 100 is 43659, so
    // the start is 4499.99 seconds, or 74:59.99, and the end 4500 seconds, or 75:00.00, which
    // tries the carry into the minutes.
    g_damage = {{12, 7354, 8023, 100}, {13, 44100 * 4499 + 44100 * 99 / 100, 44100 * 4500, 44100}};
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.arguments) trace += (a == in ? "in.wav" : a) + " ";
        SCOPED_TRACE("qor " + trace);
        // All rows return the checksum error, so the damage lines must be followed by the error
        // line and not by a success.
        Outcome o = Drive(c.arguments, false, ERROR_INVALID_CHECKSUM);
        EXPECT_EQ(c.mode, g_call.mode);
        if (c.mode == 0) {
            EXPECT_EQ(kUsage, o.err);
            continue;
        }
        EXPECT_EQ(c.salvage, g_call.salvage);
        // Plain decompression installs no handler, so the prepared damage stays unreported and
        // only the error line is left.
        EXPECT_EQ(c.salvage || c.mode == 'v', g_call.reportsDamage);
        const std::string end = "\nError: 1009: invalid checksum\n\n";
        if (c.lines) {
            EXPECT_EQ(c.lines + end, o.err);
        }
        EXPECT_EQ(ERROR_INVALID_CHECKSUM, o.result);
    }
    // The list is shared by the whole file; left filled, it would add damage lines to later runs
    // of verification that expect none.
    g_damage.clear();
}

TEST_F(ConsoleDriver, MissingInputRunsNothing) {
    // A folder in place of a file counts as not found as well.
    for (const std::string& input : {m_dir.File("absent.wav"), m_dir.path()}) {
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(input + (terminal ? " on a terminal" : ""));
            Outcome o = Drive({input, "out.veq", "-c2000"}, terminal);
            EXPECT_EQ(-1, o.result);
            EXPECT_EQ(0, g_call.mode);
            EXPECT_EQ("", o.out);
            std::string expected = "Input File Not Found...\n\n";
            // On a terminal the banner is written before the input is looked for, so it precedes
            // even this message.
            if (terminal)
                expected = kBanner + std::string("(c) the qor developers ---\n") + expected;
            EXPECT_EQ(expected, o.err);
        }
    }
}

// Runs each mode twice with the same progress steps, once as if into a file and once as if on a
// terminal, where the banner, the mode line, the progress and the success line must appear in this
// order on standard error.
TEST_F(ConsoleDriver, TerminalOnlyLines) {
    const std::string banner = kBanner + std::string("(c) the qor developers ---\n");
    struct Case {
        std::vector<std::string> arguments;
        const char* modeLine;
    } cases[] = {
        {{m_input, "o", "-c1000"}, "Compressing (fast) ...\n"},
        {{m_input, "o", "-c2000"}, "Compressing (normal) ...\n"},
        {{m_input, "o", "-c3000"}, "Compressing (high) ...\n"},
        {{m_input, "o", "-c4000"}, "Compressing (extra high) ...\n"},
        {{m_input, "o", "-c5000"}, "Compressing (insane) ...\n"},
        {{m_input, "o", "-c6000"}, "Compressing (braindead) ...\n"},
        {{m_input, "o", "-d"}, "Decompressing ...\n"},
        {{m_input, "-v"}, "Verifying ...\n"},
        {{m_input, "o", "-n4000"}, "Converting ...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        // The callback still receives both steps here, so the silence has to come from the
        // driver's side.
        Outcome quiet = Drive(c.arguments, false, 0, {50000, 100000});
        EXPECT_EQ(0, quiet.result);
        EXPECT_EQ("", quiet.err) << "nothing but errors when output is not a terminal";
        EXPECT_EQ("", quiet.out);

        Outcome shown = Drive(c.arguments, true, 0, {50000, 100000});
        EXPECT_EQ(0, shown.result);
        EXPECT_EQ("", shown.out);
        // The times depend on the clock and are matched as digits; only the remaining time at 100%
        // is fixed, at 0.0.
        const std::string progress =
            R"(Progress: 50\.0% \( *\d+\.\d sec remaining, *\d+\.\d sec total\) \r)"
            R"(Progress:100\.0% \(  0\.0 sec remaining, *\d+\.\d sec total\) \r)";
        // The fixed text is turned into a pattern by putting a backslash before brackets, dots and
        // plus signs, so "(fast) ..." becomes "\(fast\) \.\.\.". The progress part is a pattern
        // already and is joined on afterwards.
        std::regex expected(
            std::regex_replace(banner + c.modeLine, std::regex(R"([().+])"), R"(\$&)") + progress +
            "\rSuccess\\. {29}\\(\n");
        EXPECT_TRUE(std::regex_match(shown.err, expected)) << shown.err;
        const std::string success = kSuccess;
        // Stops the test on short output, as the subtraction below is unsigned and would wrap to a
        // huge position.
        ASSERT_GE(shown.err.size(), success.size());
        EXPECT_EQ(success, shown.err.substr(shown.err.size() - success.size()));
    }
}

// RunConsole returns the operation's code whole, negative or above 255; the cut to one byte
// happens when a process exits. A code without a text of its own still gets a line with its
// number.
TEST_F(ConsoleDriver, FailureGivesTheErrorLineAndItsCode) {
    struct Case {
        int code;
        const char* line;
    } cases[] = {
        {1002, "\nError: 1002: invalid input file\n\n"},
        {4000, "\nError: 4000: user stopped processing\n\n"},
        {-1, "\nError: -1: undefined\n\n"},
        {1, "\nError: 1: Unknown error code\n\n"},
    };
    for (const Case& c : cases) {
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(std::to_string(c.code) + (terminal ? " on a terminal" : ""));
            Outcome o = Drive({m_input, "out.wav", "-d"}, terminal, c.code);
            EXPECT_EQ(c.code, o.result);
            std::string expected = c.line;
            if (terminal)
                expected = kBanner + std::string("(c) the qor developers ---\n") +
                           "Decompressing ...\n" + expected;
            EXPECT_EQ(expected, o.err);
        }
    }
}

namespace {

// The status remains -1 if the pipes or the terminal could not be set up, or if the child ended by
// a signal.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Collects text until the other end closes, a read fails or nothing arrives for two seconds.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit of 2000 milliseconds applies to each wait and not to the whole, so slow but
        // steady output is read to its end. A timeout returns what has arrived so far.
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) break;  // end of pipe, or EIO once the terminal's slave is gone
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Runs the built program; standard output is a pipe, or a pseudo-terminal.
ProgramRun RunProgram(std::vector<std::string> arguments, bool onTerminal) {
    ProgramRun run;
    int outFds[2] = {-1, -1};
    int errFds[2];
    int master = -1;
    std::string slaveName;
    if (onTerminal) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
        // ptsname may return a static buffer, so the name is copied at once.
        slaveName = ptsname(master);
    } else if (pipe(outFds) != 0) {
        return run;
    }
    if (pipe(errFds) != 0) return run;

    std::vector<std::string> words = {QOR_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Writes out buffered text, so that the child does not start with a copy of it.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int out = onTerminal ? open(slaveName.c_str(), O_RDWR) : outFds[1];
        // An empty standard input keeps the program from waiting for keys or reading the test
        // runner's input.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        // Standard error is a pipe in both cases, so a banner found there is due to standard
        // output being a terminal.
        dup2(errFds[1], 2);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        // execv does not search PATH, so QOR_BINARY has to be a path to the program.
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves at once without the exit handlers inherited
        // from the test process, and 127 then shows up as the status.
        _exit(127);
    }
    // The parent has to give up its own write ends; while they are open, the reads below see no
    // end of the pipe and stop only on their timeout.
    close(errFds[1]);
    int outRead = onTerminal ? master : outFds[0];
    if (!onTerminal) close(outFds[1]);
    // Standard error is read to its end first; what the child writes to standard output meanwhile
    // waits in the pipe or terminal buffer.
    run.err = Drain(errFds[0]);
    run.out = Drain(outRead);
    close(errFds[0]);
    close(outRead);
    int status = 0;
    waitpid(child, &status, 0);
    // An exit status carries eight bits, so a result of -1 arrives as 255.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

TEST(QorProgram, QuietIntoAPipeAndBannerOnATerminal) {
    ProgramRun piped = RunProgram({}, false);
    EXPECT_EQ(255, piped.status);
    EXPECT_EQ(kUsage, piped.out);
    EXPECT_EQ("", piped.err);

    ProgramRun shown = RunProgram({}, true);
    EXPECT_EQ(255, shown.status);
    EXPECT_EQ(0u, shown.err.find(kBanner)) << shown.err;
    // The terminal changes line feeds into CR LF, so the text is searched for a word and not
    // compared whole.
    EXPECT_NE(std::string::npos, shown.out.find("usage:")) << shown.out;
}

TEST(QorProgram, ExitStatusIsTheLowByteOfTheResult) {
    TempDir dir;
    // The file exists but is no audio, so it passes the search for the input and fails in the
    // operation itself.
    std::string notAudio = dir.File("notes.txt");
    WriteFile(notAudio, Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});

    ProgramRun badLevel = RunProgram({notAudio, dir.File("o.veq"), "-c7000"}, false);
    EXPECT_EQ(255, badLevel.status);
    EXPECT_EQ(kUsage, badLevel.err);

    ProgramRun missing = RunProgram({dir.File("absent.wav"), dir.File("o.veq"), "-c2000"}, false);
    EXPECT_EQ(255, missing.status);
    EXPECT_EQ("Input File Not Found...\n\n", missing.err);

    // Whatever the operation reports for a file that is no audio, the error
    // line is written even into a pipe and the status is its code's low byte.
    ProgramRun failed = RunProgram({notAudio, dir.File("o.wav"), "-d"}, false);
    std::smatch code;
    ASSERT_TRUE(std::regex_match(failed.err, code, std::regex("\nError: (-?\\d+): [^\n]+\n\n")))
        << failed.err;
    // A code of 1002 would give 1002 - 768 = 234, and -1 gives 255.
    EXPECT_EQ(std::stoi(code[1]) & 0xFF, failed.status);
    EXPECT_EQ("", failed.out);
}

// Every word after the mode but -tN is refused before anything runs: the
// usage text on standard error, status 255, and no file made.
TEST(QorProgram, ExtraWordsAfterTheModeCreateNothing) {
    TempDir dir;
    WavSpec spec;
    // The input is a made WAV file, so that the extra words are the one reason for the refusal.
    spec.pcm = NoisePcm(2, 16, 2000, 9, 500);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    const std::string out = dir.File("out.veq");
    const std::vector<std::string> extras[] = {
        {"-c1000", "-c5000"}, {"-c2000", "-x"},         {"-c2000", "foo"},
        {"-c2000", "-T2"},    {"-c2000", "-t2", "foo"},
    };
    for (const std::vector<std::string>& words : extras) {
        std::vector<std::string> arguments = {dir.File("in.wav"), out};
        arguments.insert(arguments.end(), words.begin(), words.end());
        SCOPED_TRACE(words.back());
        ProgramRun run = RunProgram(arguments, false);
        EXPECT_EQ(255, run.status);
        EXPECT_EQ(kUsage, run.err);
        EXPECT_EQ("", run.out);
        // Comparing the whole folder also catches a temporary file left under another name.
        EXPECT_EQ(std::vector<std::string>{"in.wav"}, FolderEntries(dir.path()));
    }
}

TEST(QorProgram, HelpAndVersionGoToStandardOutputAndSucceed) {
    for (const char* word : {"--help", "-h"}) {
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(std::string(word) + (terminal ? " on a terminal" : ""));
            ProgramRun run = RunProgram({word}, terminal);
            EXPECT_EQ(0, run.status);
            EXPECT_EQ("", run.err);
            // On a terminal the line ends come back as CR LF.
            const std::string out = std::regex_replace(run.out, std::regex("\r\n"), "\n");
            ASSERT_EQ(0u, out.find(kUsage));
            // sizeof counts the closing null of kUsage, hence the 1 taken off; what remains is the
            // help that follows the usage text.
            const std::string help = out.substr(sizeof kUsage - 1);
            for (const char* part : {"qor -c2000 *.wav", "-tN", "-f", "QOR_THREADS"})
                EXPECT_NE(std::string::npos, help.find(part)) << part;
        }
    }
    for (const char* program : {QOR_BINARY, QORTAG_BINARY}) {
        SCOPED_TRACE(program);
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        TempDir dir;
        // The shell sends the two streams to separate files, so the version text can be checked on
        // one and silence on the other.
        const int status = RunShell(std::string(program) + " --version >" + Quote(dir.File("out")) +
                                    " 2>" + Quote(dir.File("err")));
        EXPECT_EQ(0, status);
        const Bytes out = ReadFile(dir.File("out"));
        // Searching backwards from position 0 can match only at the very start, so this picks the
        // prefix by the program's file name.
        EXPECT_EQ(std::string(name.rfind("qortag", 0) == 0 ? "qortag " : "qor ") + QorVersion() +
                      "\nformat version 3960\n",
                  std::string(out.begin(), out.end()));
        EXPECT_TRUE(ReadFile(dir.File("err")).empty());
    }
    // Not alone, they are names like any other.
    ProgramRun withMore = RunProgram({"--help", "x.veq", "-d"}, false);
    EXPECT_EQ(255, withMore.status);
    EXPECT_EQ("Input File Not Found...\n\n", withMore.err);
}

// With a mode as the first word the others are files, apart from -tN and -f, which may stand
// anywhere up to "--"; after that even dashed words are files. Refused are an unknown option, a
// bad level or thread count, "-" as a file, and a line that names no file.
TEST(ConsoleBatch, TheModeFirstTakesEveryOtherWordAsAFile) {
    struct Case {
        std::vector<std::string> arguments;
        bool runs;
        int mode, level, threads;
        bool replace;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"-c2000", "a.wav", "b.wav"}, true, QOR_BATCH_COMPRESS, 2000, kDefaultThreads, false,
         {"a.wav", "b.wav"}},
        {{"-C5000", "-t3", "a.wav", "-f", "b"}, true, QOR_BATCH_COMPRESS, 5000, 3, true, {"a.wav", "b"}},
        {{"-d", "x.veq", "-t16"}, true, QOR_BATCH_DECOMPRESS, 0, 16, false, {"x.veq"}},
        {{"-v", "x.veq", "y.veq", "z.veq"}, true, QOR_BATCH_VERIFY, 0, kDefaultThreads, false,
         {"x.veq", "y.veq", "z.veq"}},
        {{"-N3000", "x.veq"}, true, QOR_BATCH_CONVERT, 3000, kDefaultThreads, false, {"x.veq"}},
        {{"-d", "--", "-x.veq", "-f"}, true, QOR_BATCH_DECOMPRESS, 0, kDefaultThreads, false,
         {"-x.veq", "-f"}},
        {{"-c2500", "a.wav"}, false, 0, 0, 0, false, {}},
        {{"-c2000", "-x", "a.wav"}, false, 0, 0, 0, false, {}},
        {{"-c2000", "a.wav", "-"}, false, 0, 0, 0, false, {}},
        {{"-c2000", "a.wav", "-t0"}, false, 0, 0, 0, false, {}},
        {{"-v", "-t4"}, false, 0, 0, 0, false, {}},
        {{"-d", "-f", "--"}, false, 0, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.arguments) trace += a + " ";
        SCOPED_TRACE("qor " + trace);
        Outcome o = Drive(c.arguments, false, 0);
        // Shows that the batch replaced the one-file operations and did not run beside them.
        EXPECT_EQ(0, g_call.mode) << "no one-file operation";
        EXPECT_EQ(c.runs, g_batch.ran);
        EXPECT_EQ("", o.out);
        if (!c.runs) {
            EXPECT_EQ(-1, o.result);
            EXPECT_EQ(kUsage, o.err);
            continue;
        }
        EXPECT_EQ(c.mode, g_batch.options.mode);
        // A 0 in the table means that the mode has no level, so whatever the options hold there is
        // left unchecked.
        if (c.level) {
            EXPECT_EQ(c.level, g_batch.options.level);
        }
        EXPECT_EQ(c.threads, g_batch.options.threads);
        EXPECT_EQ(c.replace, g_batch.options.replaceExisting);
        EXPECT_EQ(c.inputs, g_batch.inputs);
    }
}
