#pragma once
// Starting helper programs without a shell: the arguments go to the program
// as they are, so no character of a path or a name is ever interpreted.
#include <string>
#include <vector>

namespace platform {

// Runs the program (looked up in PATH when the name has no slash) with the
// arguments and waits for it. Returns its exit status, or -1 when it could
// not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& arguments);

// Starts the program and returns at once; a thread of its own reaps it.
// False when it could not be started.
bool StartProgram(const std::vector<std::string>& arguments);

// Opens a document in the user's preferred application: "xdg-open" with the
// path as its one argument, unless another opener command is given (its
// arguments come before the path). Returns at once; false when the opener
// could not be started or the path is empty.
bool OpenDocument(const std::string& path, const std::vector<std::string>& opener = {"xdg-open"});

}  // namespace platform
