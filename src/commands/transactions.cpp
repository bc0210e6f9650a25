#include "commands/transactions.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> begin_transaction(App&, const Call& call) { return not_available(call.name); }

Result<Json> execute_in_transaction(App&, const Call& call) { return not_available(call.name); }

Result<Json> commit_transaction(App&, const Call& call) { return not_available(call.name); }

Result<Json> rollback_transaction(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
