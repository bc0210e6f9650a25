#pragma once

namespace dovra::db {

// libmongoc must be initialised once per process before its first use; it is
// never cleaned up, since clients may live until the process ends. Only its
// warnings and errors reach its default log handler.
void ensure_mongoc_initialized();

}  // namespace dovra::db
