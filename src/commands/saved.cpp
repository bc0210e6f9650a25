#include "commands/saved.hpp"

#include "lib/app.hpp"
#include "persistence/connections_store.hpp"

namespace dovra::commands {

Result<Json> load_connections(App& app, const Call&) {
  auto list = persistence::load(app.host);
  if (!list) return std::move(list).take_error();
  Json answer = Json::array();
  for (const auto& c : *list) answer.push_back(c);
  return answer;
}

Result<Json> save_connections(App& app, const Call& call) {
  auto saved = persistence::save(app.host, call.args.config_list("connections"));
  if (!saved) return std::move(saved).take_error();
  return Json(nullptr);
}

}  // namespace dovra::commands
