/*
 * Serves the page's open and save requests, either from an answer queued in advance or by a native
 * GTK file chooser. Both ways go through show; with a chooser, it returns at once and on_response
 * finishes the call later, from state kept in a heap-allocated Pending. A chosen path is first
 * allowed in the picked files, for one use and for the asking page's generation, and then sent
 * back as JSON; a cancel answers null.
 */
#include "shell/dialogs.hpp"

#include <string>

namespace dovra::shell {

namespace {

// GTK 3 matches filter patterns case-sensitively; "csv" must also find
// "DATA.CSV".
std::string case_blind_pattern(const std::string& extension) {
  // A bare "*" also matches names without a dot, which "*.*" would miss. Otherwise "csv" becomes
  // "*.[cC][sS][vV]".
  if (extension == "*") return "*";
  std::string p = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Escaped so that a pattern character in an extension matches only itself.
      p += '\\';
      p += c;
    } else {
      p += c;
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const Json& f : *it) {
    // Entries of the wrong type are passed over, here and below, so one malformed filter does not
    // fail the whole call.
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = f.find("name");
    if (name != f.end() && name->is_string())
      gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const Json& e : *exts) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, case_blind_pattern(e).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::string optional_text(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What on_response needs after show has returned. It shares the responder and copies the page
// generation instead of keeping the call itself; `picked` is a plain pointer, so its target must
// outlive an open dialog.
struct Pending {
  std::shared_ptr<Responder> responder;
  PickedFiles* picked;
  FileUse use;
  std::uint64_t page;
};

FileUse use_of(bool save) {
  return save ? FileUse::Write : FileUse::Read;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Json answer = nullptr;
  // Any other response, such as a cancel or a closed window, leaves the answer null, as does an
  // accepted choice without a local filename.
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) {
      // Done before resolving, so the path is already allowed when the page learns it.
      pending->picked->allow(path, pending->use, pending->page);
      answer = path;
      g_free(path);
    }
  }
  pending->responder->resolve(to_compact(answer));
  delete pending;
  // Releases the reference that show got when it created the dialog.
  g_object_unref(dialog);
}

void show(FacilityCall& call, GtkWindow* parent, PickedFiles& picked, bool save,
          ScriptedDialogs* scripted) {
  if (scripted != nullptr) {
    // Two levels of optional: an empty outer one means nothing is queued and the real chooser is
    // shown, while an empty inner one is a scripted cancel.
    if (auto answer = scripted->take(save ? "save" : "open", call.args)) {
      if (!*answer) return void(call.responder->resolve("null"));
      picked.allow(**answer, use_of(save), call.page_generation);
      return void(call.responder->resolve(to_compact(Json(**answer))));
    }
  }
  std::string title = optional_text(call.args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, call.args);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string def = optional_text(call.args, "defaultPath");
    if (!def.empty()) {
      // "/data/out.csv" opens the folder "/data" with "out.csv" as the suggested name; a plain
      // "out.csv" sets the name only and leaves the folder to GTK.
      if (g_path_is_absolute(def.c_str())) {
        gchar* dir = g_path_get_dirname(def.c_str());
        gchar* base = g_path_get_basename(def.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_current_name(chooser, def.c_str());
      }
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The dialog keeps its own reference until its response.
  auto* pending = new Pending{call.responder, &picked, use_of(save), call.page_generation};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void ScriptedDialogs::push(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::optional<std::optional<std::string>> ScriptedDialogs::take(const char* kind, const Json& args) {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  // Recorded only when an answer is used, so a chooser really shown leaves the previous record in
  // place.
  last_ = Json{{"kind", kind}, {"args", args}};
  return answer;
}

Json ScriptedDialogs::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// The handlers keep `parent`, `picked` and `scripted` without owning them, so all three must live
// as long as the handlers can be called.
void add_dialog_facilities(Facilities& facilities, GtkWindow* parent, PickedFiles& picked,
                           ScriptedDialogs* scripted) {
  facilities.add("plugin:dialog|open", [parent, &picked, scripted](FacilityCall& call) {
    show(call, parent, picked, false, scripted);
  });
  facilities.add("plugin:dialog|save", [parent, &picked, scripted](FacilityCall& call) {
    show(call, parent, picked, true, scripted);
  });
}

}  // namespace dovra::shell
