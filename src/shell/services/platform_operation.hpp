// One row of the platform services' operation table: which service and
// operation the page names, what its grant admits, on which thread it runs
// and the handler that answers it. The table itself is in
// platform_services.cpp; a service's file holds its handlers.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "lib/argument_reader.hpp"
#include "shell/services/grants.hpp"

namespace corvane::shell {

struct PlatformContext;

using Answer = Result<nlohmann::json>;
using OperationReply = std::function<void(Answer)>;  // call exactly once, on the main thread

// What a handler gets from a call that the grants admitted.
struct OperationCall {
  nlohmann::json args;
  KnownFolders folders;            // as known when the call came
  std::string program;             // the program the grants start for the page's name (shell)
  PlatformContext* ctx = nullptr;  // on the main thread only; null on a worker
  // "service.operation", as the call's argument errors name it.
  std::string name;

  ArgumentReader arguments() const { return ArgumentReader(args, "operation", name); }
};

// A handler that answers at once, on the thread it runs on...
using AnswerNow = Answer (*)(const OperationCall&);
// ... or one that answers later, on the main thread (a dialog, a download).
using AnswerLater = void (*)(const OperationCall&, OperationReply);

enum class Thread {
  // On the main thread, with the context; a handler that must wait hands
  // that work to a worker itself and answers when it is done.
  main,
  // Blocking work (disk, keyring, Wine): on a worker thread of its own, the
  // answer posted back to the main thread.
  worker,
};

struct PlatformOperation {
  std::string_view service;
  std::string_view operation;
  Grant grant;
  Thread thread;
  std::variant<AnswerNow, AnswerLater> handler;
};

}  // namespace corvane::shell
