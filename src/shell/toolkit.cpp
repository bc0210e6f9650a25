/*
 * Initialises GTK, then resets the numeric locale, display or not.
 */
#include "shell/toolkit.hpp"

#include <gtk/gtk.h>

#include <clocale>

namespace dovra::shell {

bool start_toolkit() {
  const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  // Must follow gtk_init_check, whose own setlocale call would overwrite it.
  std::setlocale(LC_NUMERIC, "C");
  return ready;
}

}  // namespace dovra::shell
