#pragma once

// Runs a program as a script does and keeps what it wrote: for the doctest programs that test the
// command-line tools (no Qt, so no QProcess).

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Run {
    int exitCode = -1; // -1 when the program could not be started or did not end by itself
    std::string out;   // its standard output, byte for byte
    std::string err;   // its standard error (why it could not be started, when it could not)
};

// Runs `program` with `arguments` (UTF-8) to its end, with an empty standard input and
// `environment` in place of this process's variables of the same names.
Run runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {});

} // namespace testsupport
