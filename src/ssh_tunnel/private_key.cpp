#include "ssh_tunnel/private_key.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace dovra::ssh_tunnel {

namespace {

// libssh refuses larger key files too.
constexpr off_t kMaxKeyFileBytes = 4 * 1024 * 1024;

// Asked by libssh for a passphrase only when none was given; answering
// -1 makes an encrypted key fail to load instead of prompting on the
// terminal (OpenSSL's own fallback).
int refuse_prompt(const char*, char*, size_t, int, int, void*) {
  return -1;
}

// The key text holds the secret key: wiped before its memory is released.
struct WipedText {
  std::string text;
  ~WipedText() { explicit_bzero(text.data(), text.size()); }
};

Result<std::string> read_key_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err(std::strerror(ENOENT));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return err(std::strerror(EISDIR));
  if (st.st_size > kMaxKeyFileBytes) return err("the file is too large to be a private key");
  std::string text;
  // Sized up front: a growing string would leave copies of the key behind.
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      explicit_bzero(text.data(), text.size());
      return err(std::strerror(e));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxKeyFileBytes)) {
      explicit_bzero(text.data(), text.size());
      return err("the file is too large to be a private key");
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);
  return text;
}

}  // namespace

Result<KeyPtr> load_private_key(const std::string& path,
                                const std::optional<std::string>& passphrase) {
  auto read = read_key_file(path);
  if (!read) return std::move(read).take_error();
  WipedText file{std::move(*read)};
  ssh_key raw = nullptr;
  const int rc = ssh_pki_import_privkey_base64(
      file.text.c_str(), passphrase ? passphrase->c_str() : nullptr, refuse_prompt, nullptr, &raw);
  if (rc != SSH_OK || raw == nullptr) {
    return err(
        "the key could not be decoded (a wrong or missing passphrase, or a key format that is "
        "not supported)");
  }
  return KeyPtr(raw);
}

}  // namespace dovra::ssh_tunnel
