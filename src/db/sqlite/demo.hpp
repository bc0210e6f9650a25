#pragma once

#include <span>

#include "models/connection_config.hpp"

namespace dovra::db {

// The settings the demo connection keeps and the page shows; connect_demo
// finds an open demo by its id "dovra-demo".
models::ConnectionConfig demo_config();

// The eleven statements that build the demo shop, in the order they run:
// each table's CREATE TABLE and its one multi-row INSERT, then the view.
std::span<const char* const> demo_statements();

}  // namespace dovra::db
