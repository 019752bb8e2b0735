// The qortag command: shows what a compressed file holds and edits its tag
// through the library's public face. Errors go to standard error with the
// file's name; the audio of a file is never touched.
#pragma once

// Returns the exit status: 0, 1 when a file could not be read or edited,
// 2 for a usage error.
int RunTagToolMain(int argc, char* argv[]);
