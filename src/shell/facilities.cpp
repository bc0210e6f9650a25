/*
 * Keeps handlers and grants apart by name: a call runs only if its name is in both, otherwise its
 * responder gets the refusal.
 */
#include "shell/facilities.hpp"

namespace dovra::shell {

bool is_facility_name(std::string_view name) {
  return name.starts_with("plugin:");
}

std::string facility_not_allowed(std::string_view name) {
  std::string s(name);
  s += " not allowed";
  return s;
}

void Facilities::add(std::string name, FacilityHandler handler) {
  // Adding a name again replaces its handler.
  handlers_[std::move(name)] = std::move(handler);
}

void Facilities::grant(std::string_view name) {
  granted_.emplace(name);
}

void Facilities::handle(FacilityCall call) {
  auto it = handlers_.find(call.name);
  if (it == handlers_.end() || !granted_.contains(call.name)) {
    call.responder->reject(facility_not_allowed(call.name));
    return;
  }
  it->second(call);
}

const std::string* text_arg(const FacilityCall& call, std::string_view key, std::string& error) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end() || !it->is_string()) {
    error = call.name + " needs the text argument " + std::string(key);
    return nullptr;
  }
  // Points into the call's own arguments, so it must not be used once they are changed or gone.
  return it->get_ptr<const std::string*>();
}

}  // namespace dovra::shell
