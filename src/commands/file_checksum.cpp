/*
 * Hashes one file through a single open descriptor: open it, check its type, feed its blocks to an
 * OpenSSL digest, then write the result as hexadecimal. The descriptor and the digest context are
 * held by owning objects, so the early error returns release them too.
 */
#include "commands/file_checksum.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "commands/package_commands.hpp"
#include "os/file_descriptor.hpp"
#include "os/error_texts.hpp"
#include "os/system_error.hpp"

namespace corvane::commands {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Call this straight after the failing system call, before another call can replace the last
// error.
std::unexpected<CommandError> system_failure() { return std::unexpected(os::last_system_error_text()); }

}  // namespace

CommandResult<std::string> sha256_file(const std::string& path, std::size_t block_size) {
  if (os::holds_nul(path)) return std::unexpected(std::string(os::nul_in_path_text));
  // Non-blocking open, so that a FIFO cannot hang the worker; then only
  // regular files (and folders, whose read fails with the system's text) go on.
  os::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return system_failure();
  struct stat info {};
  // The type is read from the open descriptor, so it describes the very file that is read below,
  // even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) return system_failure();
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 is not available"));
  // block_size must be above zero: a zero-length read returns 0, which the loop takes for the end
  // of the file.
  std::vector<unsigned char> block(block_size);
  for (;;) {
    ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure();
    }
    if (got == 0) break;
    EVP_DigestUpdate(digest.get(), block.data(), static_cast<std::size_t>(got));
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), value, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  // The high half of each byte comes first, so 0x0a becomes "0a"; the 32 bytes of SHA-256 give 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[value[i] >> 4];
    text += hex[value[i] & 0xf];
  }
  return text;
}

CommandResult<std::string> get_file_checksum(const GetFileChecksumArgs& args) { return sha256_file(args.filePath); }

}  // namespace corvane::commands
