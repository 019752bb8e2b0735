// What every call of the Python module shares: its failures, which become
// qor.Error, and the reading of its file and thread arguments.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "lib/qor.h"

namespace qorpy {

namespace py = pybind11;

// A failed operation: becomes qor.Error with the code and the message.
class CQorFailure : public std::runtime_error {
public:
    CQorFailure(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

// The code with "what: " in front of its message.
[[noreturn]] void Fail(int code, const std::string& what);
// An argument the module refuses: code 5000 with this message.
[[noreturn]] void Refuse(const std::string& message);

// Blocks decoded, or bytes handed to the compressor, between two looks at
// pending signals: one frame's worth.
enum : int { PORTION_BLOCKS = 294912 };

// None: the count the command line takes without -t; otherwise 1 ... 256.
QorOptions OptionsOf(const py::object& threads);

// Raises the KeyboardInterrupt (or whatever a handler raised) of a pending
// signal; needs the GIL.
void CheckSignals();

// A file name as str, bytes or a path object: its bytes for the library
// (os.fsencode), and its text for messages.
struct FilePath {
    std::string bytes;
    std::string shown;
};

FilePath FilePathOf(const py::object& path);

// A file name: str, bytes or os.PathLike.
bool IsFileName(const py::object& file);
// A file object, as the sound-file modules take one: anything with the
// method named that is not a name.
bool IsFileObject(const py::object& file, const char* method);
// Its name attribute when it has a text one, for messages.
std::string FileObjectName(const py::object& file);

}  // namespace qorpy
