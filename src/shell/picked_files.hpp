#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dovra::shell {

// What a file was picked for: one chosen in the open dialog may be read,
// one chosen in the save dialog may be written.
enum class FileUse { Read = 1, Write = 2 };

// The most a read hands the page (connection files, SQL texts) and the most
// a write puts in a file (grid exports).
inline constexpr std::size_t kMaxFileRead = std::size_t{16} << 20;
inline constexpr std::size_t kMaxFileWrite = std::size_t{64} << 20;

// The files the page may read or write: exactly those the user chose in an
// open or save dialog, each for the use of its dialog and only for the page
// (by its generation) that asked. All of it goes when the page goes. Paths
// are compared in their absolute, normalised form ("." and ".." resolved,
// repeated "/" folded), so another spelling of a chosen path still matches
// and no spelling reaches elsewhere. Thread-safe; reads and writes block on
// the disk, so they belong off the window's thread.
class PickedFiles {
 public:
  void allow(std::string_view path, FileUse use, std::uint64_t page);
  bool allowed(std::string_view path, FileUse use, std::uint64_t page) const;
  // The page went: nothing stays allowed.
  void forget_all();

  // The whole file as text; invalid UTF-8 is replaced, never refused. Only a
  // regular file of at most kMaxFileRead bytes is read.
  Result<std::string> read_text(std::string_view path, std::uint64_t page) const;
  // Replaces the file, or creates it, with exactly these bytes. The old
  // content survives a failed write. A path that is a symbolic link writes
  // the file the link names, and the link stays, where the protected-links
  // rule follows it (find_write_target); elsewhere the write is refused and
  // nothing is written. The file keeps the mode of
  // the one it replaces, only its owner's bits when `secret`; a new one is
  // created 0600 when `secret`, else 0666 less the umask.
  Status write(std::string_view path, std::string_view bytes, std::uint64_t page,
               bool secret = false) const;

 private:
  Result<std::string> checked(std::string_view path, FileUse use, std::uint64_t page) const;

  struct Pick {
    int uses = 0;  // FileUse bits
    std::uint64_t page = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Pick, std::less<>> picks_;
};

}  // namespace dovra::shell
