/*
 * Lays the given certificates out in a throw-away folder in the form OpenSSL searches, then shows
 * that folder in place of the system's to one worker thread while `body` runs on it. The caller's
 * thread fills the folder first and waits for the worker, so the folder outlives its mount. An
 * unusable certificate or a refused mount step comes back as text, and `body` is then not run.
 */
#include "support/system_certificates.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/temp_dir.hpp"

namespace corvane::test {
namespace {

// OpenSSL finds a certificate in a folder by the hash of its subject name,
// "<hash>.0", then ".1" and on for further certificates of the same name.
std::string hash_of_subject(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it, so the text must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                          X509_free);
  if (!certificate) return "";
  char hash[16];
  // Zeros pad the hash to eight hex digits, so 0x1a2b becomes "00001a2b".
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(certificate.get()));
  return hash;
}

// Reads errno, so it has to follow the failed call directly.
std::string refused(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string with_system_certificates(const std::vector<std::string>& certificates, const std::function<void()>& body) {
  TempDir folder;
  std::string bundle;
  for (const auto& file : certificates) {
    const std::string pem = read_file(file);
    const std::string hash = hash_of_subject(pem);
    if (hash.empty()) return "not a PEM certificate: " + file;
    // Two certificates of one subject become "<hash>.0" and "<hash>.1" instead of the second
    // overwriting the first.
    int number = 0;
    while (std::filesystem::exists(folder.path() / (hash + "." + std::to_string(number)))) ++number;
    write_file(folder.path() / (hash + "." + std::to_string(number)), pem);
    bundle += pem;
  }
  write_file(folder.path() / "ca-certificates.crt", bundle);

  std::string refusal;
  // The namespace belongs to this thread alone and ends with it.
  std::thread worker([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      refusal = refused("a mount namespace of its own was refused");
      return;
    }
    // Must precede the bind mount: on a shared mount tree the new mount would otherwise spread to
    // the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refusal = refused("making the mounts private was refused");
      return;
    }
    if (::mount(folder.path().c_str(), system_certificate_folder, nullptr, MS_BIND, nullptr) != 0) {
      refusal = refused("mounting over the system's certificate folder was refused");
      return;
    }
    body();
  });
  worker.join();
  return refusal;
}

}  // namespace corvane::test
