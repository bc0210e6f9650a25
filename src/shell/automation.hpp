#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/host.hpp"
#include "shell/dialogs.hpp"
#include "shell/facilities.hpp"
#include "shell/picked_files.hpp"

namespace dovra::shell {

// Lets WebKitWebDriver drive the one window: the session's browser is this
// program, every new browsing context it asks for is the main view, and its
// close closes the window. `view` must have been built controlled by
// automation.
void enable_automation(WebKitWebContext* context, WebKitWebView* view, GtkWidget* window);

// Test-only facilities, granted only under --automation:
// "plugin:automation|emit" {event, count, payload?} emits `count` events from
// a thread of their own, each with the payload {seq, payload}, and answers
// once they are all queued; "plugin:automation|allow_path" {path} lets the
// page read and write a file as if the user had chosen it in both dialogs;
// "plugin:automation|answer_dialog" {path: text or null} answers the next open
// or save dialog with that path, or as cancelled; "plugin:automation|last_dialog"
// answers {kind, args} of the last dialog answered that way.
void add_automation_facilities(Facilities& facilities, Host& host, PickedFiles& picked,
                               ScriptedDialogs& dialogs);

// "plugin:automation|end_page_process" answers null, then has WebKit end the
// view's page process, as it does on input it cannot carry.
void add_page_process_facility(Facilities& facilities, WebKitWebView* view);

}  // namespace dovra::shell
