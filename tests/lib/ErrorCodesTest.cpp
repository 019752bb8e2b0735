/*
 * Fixes the public numbers and texts of the error codes, and how a thrown exception turns into one
 * of them. GetErrorText is checked for the codes in the table and for values around them.
 * CodeOfCurrentException is called from a catch block, with exceptions of several types.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "lib/qor.h"

TEST(ErrorTable, MessagesAreExact) {
    // Codes are written as plain numbers and texts in full, so renumbering a constant or touching
    // the wording, spelling included, fails here.
    struct Row {
        int code;
        const char* text;
    } rows[] = {
        {1000, "I/O read error"},
        {1001, "I/O write error"},
        {1002, "invalid input file"},
        {1003, "invalid output file"},
        {1004, "input file file too large"},
        {1005, "input file unsupported bit depth"},
        {1006, "input file unsupported sample rate"},
        {1007, "input file unsupported channel count"},
        {1008, "input file too small"},
        {1009, "invalid checksum"},
        {1010, "decompressing frame"},
        {1011, "initializing unqor"},
        {1012, "invalid function parameter"},
        {1013, "unsupported file type"},
        {1014, "unsuported file version"},
        {2000, "insufficient memory"},
        {3000, "loading QOR.dll"},
        {3001, "loading QORinfo.dll"},
        {3002, "loading unQOR.dll"},
        {4000, "user stopped processing"},
        {4001, "skipped..."},
        {5000, "bad parameter"},
        {6000, "VEQ compress too much data"},
        {-1, "undefined"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(row.text, GetErrorText(row.code));
    }
}

TEST(ErrorTable, CodesOutsideTheTableAreUnknown) {
    // Values right beside the known ones, such as 999, 1015, 2001 and -2, catch a lookup that
    // reaches too far. Success, 0, has no text of its own.
    for (int code : {0, 1, 999, 1015, 2001, -2, 7000}) {
        SCOPED_TRACE(code);
        EXPECT_STREQ("Unknown error code", GetErrorText(code));
    }
}

TEST(ErrorTable, ExceptionsBecomeCodes) {
    // The casts to int matter, because a handler for int does not catch an exception of an enum
    // type. The int 0 must not pass for success once it has been thrown, so it becomes
    // ERROR_UNDEFINED.
    struct Case {
        const char* name;
        void (*raise)();
        int code;
    } const cases[] = {
        {"an int code", [] { throw 1009; }, 1009},
        {"the last code", [] { throw int(ERROR_UNDEFINED); }, ERROR_UNDEFINED},
        {"the int 0", [] { throw 0; }, ERROR_UNDEFINED},
        {"the codec's unsupported order", [] { throw int(CODEC_ERROR_UNSUPPORTED); },
         ERROR_BAD_PARAMETER},
        {"an int outside the table", [] { throw -2; }, ERROR_UNDEFINED},
        {"a near miss", [] { throw 1015; }, ERROR_UNDEFINED},
        {"out of memory", [] { throw std::bad_alloc(); }, ERROR_INSUFFICIENT_MEMORY},
        {"anything else", [] { throw std::runtime_error("x"); }, ERROR_UNDEFINED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 12345;
        try {
            c.raise();
        } catch (...) {
            // Has to run inside the handler, since the exception being handled exists as the
            // current one only there.
            code = CodeOfCurrentException();
        }
        EXPECT_EQ(c.code, code);
    }
}
