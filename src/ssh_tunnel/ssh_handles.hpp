#pragma once

#include <libssh/libssh.h>

#include <memory>

namespace dovra::ssh_tunnel {

struct SessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
// ssh_free closes the TCP connection without sending a disconnect message.
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// libssh allocates its strings with malloc; ssh_string_free_char frees them.
struct LibsshCharFree {
  void operator()(char* p) const { ssh_string_free_char(p); }
};
using LibsshChars = std::unique_ptr<char, LibsshCharFree>;

}  // namespace dovra::ssh_tunnel
