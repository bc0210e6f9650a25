#include "shell/picked_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "shell/write_target.hpp"

namespace dovra::shell {

namespace {

// Nullopt-like empty string for relative paths: they name different files
// depending on the working directory, so they are never allowed.
std::string normalise(std::string_view path) {
  std::string p(path);
  if (p.empty() || !g_path_is_absolute(p.c_str())) return {};
  gchar* c = g_canonicalize_filename(p.c_str(), nullptr);
  std::string out(c);
  g_free(c);
  return out;
}

std::string system_error(const std::string& what, const std::string& path, int code) {
  return what + " " + path + ": " + g_strerror(code);
}

std::string mib(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// Invalid UTF-8 becomes U+FFFD; a NUL is valid UTF-8 and kept.
std::string utf8_text(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  const gchar* p = raw.data();
  gsize left = raw.size();
  const gchar* end = nullptr;
  while (!g_utf8_validate_len(p, left, &end)) {
    out.append(p, end);
    if (*end == '\0') {
      out.push_back('\0');
    } else {
      out.append("\xEF\xBF\xBD");
    }
    left -= static_cast<gsize>(end - p) + 1;
    p = end + 1;
  }
  out.append(p, left);
  return out;
}

// Opened without waiting: a FIFO would otherwise block until some writer
// appeared. Only regular files are read, and only up to the limit, also
// when one grows while it is read.
Result<std::string> read_whole(const std::string& path) {
  int fd = g_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return err(system_error("Failed to open", path, errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int code = errno;
    close(fd);
    return err(system_error("Failed to read", path, code));
  }
  auto too_large = [&path] {
    return err(path + " is too large: files of up to " + mib(kMaxFileRead) + " can be read");
  };
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return err(path + " is not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileRead) {
    close(fd);
    return too_large();
  }
  std::string raw;
  raw.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == raw.size()) {
      if (raw.size() > kMaxFileRead) break;
      raw.resize(std::min(raw.size() * 2 + 4096, kMaxFileRead + 1));
    }
    ssize_t n = read(fd, raw.data() + have, raw.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      close(fd);
      return err(system_error("Failed to read", path, code));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  close(fd);
  if (have > kMaxFileRead) return too_large();
  raw.resize(have);
  return utf8_text(raw);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name for the temporary file beside `base`: "." + base + ".XXXXXX", with
// base cut short where the whole would pass the longest name a directory
// entry may have. The cut never splits a UTF-8 character.
std::string temporary_name(const std::string& base) {
  constexpr std::size_t kAround = 1 + 7;  // "." and ".XXXXXX"
  std::size_t keep = std::min(base.size(), std::size_t{NAME_MAX} - kAround);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  std::string name(".");
  name.append(base, 0, keep);
  name += ".XXXXXX";
  return name;
}

// Like mkstemp, but in the folder held open: `name` ends in "XXXXXX".
int make_temporary(int folder, std::string& name, mode_t mode) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    for (std::size_t i = name.size() - 6; i < name.size(); ++i)
      name[i] = kLetters[static_cast<std::size_t>(
          g_random_int_range(0, static_cast<gint32>(kLetters.size())))];
    int fd =
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Written beside the file and renamed over it, so a full disk or a crash
// never leaves a cut file where the old one was, and whatever stands at the
// name by then is replaced, never written through. The new file takes the
// mode of the one it replaces, so a private file stays private; one that
// holds secrets (`secret`) keeps only the owner's bits of it, since
// whoever could read the old file must not read the passwords.
Status replace_file(const std::string& path, std::string_view bytes, bool secret) {
  if (bytes.size() > kMaxFileWrite) {
    return err(path + " would be too large: files of up to " + mib(kMaxFileWrite) +
               " can be written");
  }
  auto target = find_write_target(path);
  if (!target) return std::move(target).take_error();
  const auto& old = target->existing;
  if (old && !S_ISREG(old->st_mode)) return err(path + " is not a regular file");
  const int folder = target->folder.get();
  std::string temp = temporary_name(target->name);
  // Created under the umask; 0600 is narrower than any umask leaves.
  int fd = make_temporary(folder, temp, secret ? 0600 : 0666);
  if (fd < 0) return err(system_error("Failed to write", path, errno));
  bool ok = !old || fchmod(fd, old->st_mode & (secret ? 0700 : 07777)) == 0;
  ok = ok && write_all(fd, bytes) && fsync(fd) == 0;
  int code = errno;
  ok = close(fd) == 0 && ok;
  if (ok && renameat(folder, temp.c_str(), folder, target->name.c_str()) == 0) return ok_status();
  if (ok) code = errno;
  unlinkat(folder, temp.c_str(), 0);
  return err(system_error("Failed to write", path, code));
}

}  // namespace

void PickedFiles::allow(std::string_view path, FileUse use, std::uint64_t page) {
  std::string n = normalise(path);
  if (n.empty()) return;
  std::lock_guard lock(mutex_);
  Pick& pick = picks_[std::move(n)];
  // A pick of an earlier page gives this one nothing.
  if (pick.page != page) pick = Pick{0, page};
  pick.uses |= static_cast<int>(use);
}

bool PickedFiles::allowed(std::string_view path, FileUse use, std::uint64_t page) const {
  std::string n = normalise(path);
  if (n.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = picks_.find(n);
  return it != picks_.end() && it->second.page == page &&
         (it->second.uses & static_cast<int>(use)) != 0;
}

void PickedFiles::forget_all() {
  std::lock_guard lock(mutex_);
  picks_.clear();
}

Result<std::string> PickedFiles::checked(std::string_view path, FileUse use,
                                         std::uint64_t page) const {
  if (!allowed(path, use, page)) {
    return err("forbidden path: " + std::string(path) +
               (use == FileUse::Read ? " (only files chosen in an open dialog may be read)"
                                     : " (only files chosen in a save dialog may be written)"));
  }
  return normalise(path);
}

Result<std::string> PickedFiles::read_text(std::string_view path, std::uint64_t page) const {
  auto n = checked(path, FileUse::Read, page);
  if (!n) return std::move(n).take_error();
  return read_whole(*n);
}

Status PickedFiles::write(std::string_view path, std::string_view bytes, std::uint64_t page,
                          bool secret) const {
  auto n = checked(path, FileUse::Write, page);
  if (!n) return std::move(n).take_error();
  return replace_file(*n, bytes, secret);
}

}  // namespace dovra::shell
