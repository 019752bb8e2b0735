// qor.info: a compressed file's information and tag as the fields of
// qortag --json, with the same names.
#pragma once

#include <pybind11/pybind11.h>

namespace qorpy {

namespace py = pybind11;

// A named file only: the tag is read from the file by its name.
py::dict Info(const py::object& file);

}  // namespace qorpy
