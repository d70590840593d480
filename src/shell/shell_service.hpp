// The page's shell service: `execute` and `spawn` of the command interpreter
// of the games' world. The judge has already admitted the program.
#pragma once

#include "shell/platform_operation.hpp"

namespace corvane::shell {

// Runs the call's program (the one the grants start for the page's program
// name) with {args}; `execute` waits for it and answers its exit code and
// output, `spawn` answers once it started. Run on a worker thread.
Answer shell_execute(const OperationCall& call);
Answer shell_spawn(const OperationCall& call);

}  // namespace corvane::shell
