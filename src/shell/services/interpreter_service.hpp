// The command interpreter of the games' world, which the page calls as the
// service "shell": `execute` and `spawn`. The judge has already admitted the
// program.
#pragma once

#include "shell/services/platform_operation.hpp"

namespace corvane::shell {

// Runs the call's program (the one the grants start for the page's program
// name) with {args}; `execute` waits for it and answers its exit code and
// output, `spawn` answers once it started. Run on a worker thread.
Answer interpreter_execute(const OperationCall& call);
Answer interpreter_spawn(const OperationCall& call);

}  // namespace corvane::shell
