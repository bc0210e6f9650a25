#include "shell/picked_files.hpp"

#include <glib.h>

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

std::string gerror_text(GError* e) {
  std::string s = e != nullptr ? e->message : "unknown error";
  g_clear_error(&e);
  return s;
}

}  // namespace

void PickedFiles::allow(std::string_view path) {
  std::string n = normalise(path);
  if (n.empty()) return;
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(n));
}

bool PickedFiles::allowed(std::string_view path) const {
  std::string n = normalise(path);
  if (n.empty()) return false;
  std::lock_guard lock(mutex_);
  return paths_.contains(n);
}

Result<std::string> PickedFiles::checked(std::string_view path) const {
  std::string n = normalise(path);
  bool ok = false;
  if (!n.empty()) {
    std::lock_guard lock(mutex_);
    ok = paths_.contains(n);
  }
  if (!ok) {
    return err("forbidden path: " + std::string(path) +
               " (only files chosen in a file dialog may be read or written)");
  }
  return n;
}

Result<std::string> PickedFiles::read_text(std::string_view path) const {
  auto n = checked(path);
  if (!n) return std::move(n).take_error();
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(n->c_str(), &data, &size, &error)) return err(gerror_text(error));
  std::string out;
  out.reserve(size);
  const gchar* p = data;
  gsize left = size;
  const gchar* end = nullptr;
  while (!g_utf8_validate_len(p, left, &end)) {
    out.append(p, end);
    // GLib stops at NUL, which is valid UTF-8 and kept; any other stop is a
    // byte that is not UTF-8 and becomes U+FFFD.
    if (*end == '\0') {
      out.push_back('\0');
    } else {
      out.append("\xEF\xBF\xBD");
    }
    left -= static_cast<gsize>(end - p) + 1;
    p = end + 1;
  }
  out.append(p, left);
  g_free(data);
  return out;
}

Status PickedFiles::write(std::string_view path, std::string_view bytes) const {
  auto n = checked(path);
  if (!n) return std::move(n).take_error();
  GError* error = nullptr;
  // Written beside the target and renamed over it, so a full disk or a crash
  // never leaves a cut file where the old one was.
  if (!g_file_set_contents_full(n->c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0666, &error)) {
    return err(gerror_text(error));
  }
  return ok_status();
}

}  // namespace dovra::shell
