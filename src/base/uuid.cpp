/*
 * Copies GLib's random UUID text into a std::string, then frees GLib's buffer.
 */
#include "base/uuid.hpp"

#include <glib.h>

namespace dovra {

std::string new_uuid_v4() {
  gchar* s = g_uuid_string_random();
  std::string out(s);
  g_free(s);
  return out;
}

}  // namespace dovra
