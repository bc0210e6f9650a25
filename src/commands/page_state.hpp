#pragma once

#include <memory>

namespace dovra {
struct App;
}

namespace dovra::commands {

// What one page opened: its connections, tunnels, transactions, MQTT
// connections. Taken out of the shared state at once (no server round trip),
// closed later by `close`, which may wait on servers.
class PageLeftovers;

// A page that is replaced (a reload, the page's process ended) cannot name
// what it opened, and the page that follows opens it all again: without
// this, the old pools, transactions and MQTT connections stay open, and each
// MQTT message reaches the page once per load. Running queries are cancelled
// here; the rest is taken out of the shared state and handed back to be
// closed off the window's thread.
std::shared_ptr<PageLeftovers> take_page_state(App& app);

// Rolls back the transactions, says goodbye to the brokers, and drops the
// pools before the tunnels they run through.
void close_page_leftovers(PageLeftovers& leftovers);

// Both at once: for callers that may wait (tests, a task).
void forget_page_state(App& app);

}  // namespace dovra::commands
