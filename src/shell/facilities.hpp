#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "lib/responder.hpp"

namespace dovra::shell {

// One call of a window facility. Facility names look like
// "plugin:<area>|<operation>", which no command name can.
struct FacilityCall {
  std::string name;
  Json args;  // an object
  // The bytes the call carried after its JSON text (take_call_bytes), if any.
  std::optional<std::string> bytes;
  std::shared_ptr<Responder> responder;
  std::uint64_t page_generation = 0;  // of the page that made the call
};

// Runs on the GTK main thread and answers through the responder, now or
// later.
using FacilityHandler = std::function<void(FacilityCall& call)>;

bool is_facility_name(std::string_view name);

// The facilities of the window and the subset that the page may call.
class Facilities {
 public:
  void add(std::string name, FacilityHandler handler);
  void grant(std::string_view name);

  // Answers every facility call: runs a granted one, refuses any other.
  void handle(FacilityCall call);

 private:
  std::map<std::string, FacilityHandler, std::less<>> handlers_;
  std::set<std::string, std::less<>> granted_;
};

// Reading arguments of facility calls; the failure is the text the page gets.
const std::string* text_arg(const FacilityCall& call, std::string_view key, std::string& error);
std::string facility_not_allowed(std::string_view name);

}  // namespace dovra::shell
