#include "commands/saved.hpp"

#include "lib/app.hpp"
#include "persistence/connections_store.hpp"

namespace dovra::commands {

// The list; for a file that could not be read whole, the records that could
// be read with the reason: {"connections": [...], "error": "..."}.
Result<Json> load_connections(App& app, const Call&) {
  std::string unreadable;
  auto list = persistence::load(app.host, &unreadable);
  if (!list) return std::move(list).take_error();
  Json answer = Json::array();
  for (const auto& c : *list) answer.push_back(c);
  if (unreadable.empty()) return answer;
  return Json{{"connections", std::move(answer)}, {"error", unreadable}};
}

Result<Json> save_connections(App& app, const Call& call) {
  auto saved = persistence::save(app.host, call.args.config_list("connections"));
  if (!saved) return std::move(saved).take_error();
  return Json(nullptr);
}

}  // namespace dovra::commands
