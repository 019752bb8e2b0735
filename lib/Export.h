// QOR_API marks what the shared library exports: the functions and classes
// of the installed headers. Everything else is compiled hidden, so that no
// internal symbol becomes part of the library's interface.
// The installed headers keep their folders under include/qor/ and include
// each other by relative paths, so that they resolve there as in the tree.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QOR_API __attribute__((visibility("default")))
#else
#define QOR_API
#endif
