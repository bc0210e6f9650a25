#pragma once

#include <memory>

#include "lib/command_types.hpp"

namespace dovra {
struct App;
}

namespace dovra::commands {

// The page state: what one page of the window opened (its connections,
// tunnels, transactions, MQTT connections) and the running queries it
// started. A page that goes (reloaded, its process ended) cannot name any of
// it, and the page that follows opens it all again: left alone, the old
// pools, transactions (holding their locks) and MQTT connections would stay
// open until the app exits.
class PageState;

// Ends the current page: moves the page generation on and takes what it
// opened and the queries it runs out of the shared state at once (no server
// round trip, so the window's thread may call it). The state handed back is
// closed by close_page_state, off that thread.
std::shared_ptr<PageState> take_page_state(App& app);

// Cancels the queries, rolls back the transactions, says goodbye to the
// brokers, and drops the pools before the tunnels they run through. May wait
// on servers.
void close_page_state(PageState& state);

// Both at once: for callers that may wait (tests, a task).
void forget_page_state(App& app);

// Whether `call` comes from the window's current page. A handler that adds
// an entry to a shared map asks this while holding that map's lock, and
// closes what it made instead of adding it when the answer is no.
bool from_current_page(App& app, const Call& call);

// The answer of such a call; nobody reads it, the page being gone.
inline constexpr const char* kPageGone = "The page that made this call is gone";

}  // namespace dovra::commands
