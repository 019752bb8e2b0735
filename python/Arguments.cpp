/*
 * Turns the module's failures into CQorFailure and its Python arguments into the plain C++ values
 * that library calls take.
 */
#include "python/Arguments.h"

namespace qorpy {

void Fail(int code, const std::string& what) {
    throw CQorFailure(code, what + ": " + GetErrorText(code));
}

void Refuse(const std::string& message) {
    throw CQorFailure(ERROR_BAD_PARAMETER, message);
}

QorOptions OptionsOf(const py::object& threads) {
    QorOptions options;
    if (threads.is_none()) {
        options.threads = DefaultThreadCount();
    } else {
        // A value that isn't an integer makes the cast throw before the range check; 0 and 257
        // reach the check and are refused.
        options.threads = threads.cast<int>();
        if (!IsValidThreadCount(options.threads)) Refuse("threads must be 1 ... 256");
    }
    return options;
}

void CheckSignals() {
    // A nonzero result means a signal handler left a Python exception set; error_already_set takes
    // it over and carries it up through the C++ frames.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

FilePath FilePathOf(const py::object& path) {
    const py::module_ os = py::module_::import("os");
    FilePath file;
    file.bytes = os.attr("fsencode")(path).cast<std::string>();
    file.shown = os.attr("fsdecode")(path)
                     .attr("encode")("utf-8", "backslashreplace")
                     .cast<std::string>();
    // The library gets the name as a C string, which would end at the first zero byte and name
    // another file.
    if (file.bytes.find('\0') != std::string::npos) Refuse("a file name holds no zero byte");
    return file;
}

bool IsFileName(const py::object& file) {
    return py::isinstance<py::str>(file) || py::isinstance<py::bytes>(file) ||
           py::isinstance(file, py::module_::import("os").attr("PathLike"));
}

bool IsFileObject(const py::object& file, const char* method) {
    return !IsFileName(file) && py::hasattr(file, method);
}

std::string FileObjectName(const py::object& file) {
    const py::object name = py::getattr(file, "name", py::none());
    return py::isinstance<py::str>(name) ? name.cast<std::string>() : "<file object>";
}

}  // namespace qorpy
