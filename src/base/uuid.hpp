#pragma once

#include <string>

namespace dovra {

// A random version-4 UUID, 36 characters, lower case.
std::string new_uuid_v4();

}  // namespace dovra
