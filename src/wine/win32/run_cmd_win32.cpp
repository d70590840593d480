/*
 * Starts cmd.exe with redirected standard streams and, when asked to wait, collects both outputs
 * and the exit code. The stream handles are made first, inherited by the child, and then closed on
 * this side before reading starts, because a pipe ends only when its last write handle is gone.
 * Standard error is drained on a second thread and standard output on the calling one, so the
 * child cannot block on one full pipe while the other is being read.
 */
#include <windows.h>

#include "wine/windows_command_line.hpp"
#include "wine/win32/win32_commands.hpp"
#include "wine/win32/win32_text.hpp"

namespace corvane::wine::win32 {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // For calls that fill in a handle. A handle already held is not closed first, so use it only on
  // an empty object.
  HANDLE* out() { return &handle_; }
  void reset() {
    // Both values count as empty because CreateFileW reports failure with INVALID_HANDLE_VALUE and
    // CreateThread with null.
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Call it directly after the failing call, as another Win32 call may replace the thread's last
// error.
std::string last_error_text() { return io_error_text(GetLastError()); }

struct PipeDrain {
  HANDLE pipe;
  std::string bytes;
};

DWORD WINAPI drain_pipe(void* context) {
  auto* drain = static_cast<PipeDrain*>(context);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(drain->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) drain->bytes.append(buffer, got);
  return 0;
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_output_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) return false;
  // CreatePipe made both ends inheritable; without this the child would also hold a read end of
  // its own output.
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

HANDLE open_nul(bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, 0, nullptr);
}

std::wstring interpreter_path() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length) + L"\\cmd.exe";
}

}  // namespace

std::expected<CmdOutcome, std::string> run_cmd(const std::vector<std::string>& arguments, bool wait) {
  // The command line ends at its first nul, so the rest of such an argument would be lost.
  for (const auto& argument : arguments)
    if (argument.find('\0') != std::string::npos)
      return std::unexpected(std::string("nul byte found in provided data"));
  const std::wstring program = interpreter_path();
  std::wstring line = wide_from_utf8(quote_windows_argument(utf8_from_wide_strict(program).value_or("cmd.exe")));
  if (!arguments.empty()) line += L" " + wide_from_utf8(join_cmd_arguments(arguments));

  Handle input(open_nul(false));
  Handle out_read, out_write, err_read, err_write;
  if (wait) {
    if (!make_output_pipe(out_read, out_write) || !make_output_pipe(err_read, err_write))
      return std::unexpected(last_error_text());
  } else {
    // A child that is not followed must not hold our output open.
    *out_write.out() = open_nul(true);
    *err_write.out() = open_nul(true);
  }

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  // The line is passed as a writable buffer because CreateProcessW may change it in place. Handle
  // inheritance must be on for the three standard handles to reach the child.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return std::unexpected(last_error_text());
  Handle child(process.hProcess);
  Handle thread(process.hThread);
  // Our copies of the child's ends go, so the pipes end when the child's do.
  input.reset();
  out_write.reset();
  err_write.reset();
  if (!wait) return CmdOutcome{};

  PipeDrain errors{err_read.get(), {}};
  Handle reader(CreateThread(nullptr, 0, drain_pipe, &errors, 0, nullptr));
  if (!reader.get()) return std::unexpected(last_error_text());
  PipeDrain output{out_read.get(), {}};
  drain_pipe(&output);
  // The thread appends to errors, so it must have ended before those bytes are moved out or the
  // struct leaves scope.
  WaitForSingleObject(reader.get(), INFINITE);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.get(), &code)) return std::unexpected(last_error_text());
  return CmdOutcome{code, std::move(output.bytes), std::move(errors.bytes)};
}

}  // namespace corvane::wine::win32
