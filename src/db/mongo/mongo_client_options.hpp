#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "models/connection_config.hpp"

typedef struct _mongoc_uri_t mongoc_uri_t;

namespace dovra::db {

struct MongoCredential {
  std::string username;
  std::string password;                    // may be empty
  std::optional<std::string> auth_source;  // absent: the driver's default
  bool operator==(const MongoCredential&) const = default;
};

// What the program asks of the MongoDB driver; every other option stays the
// driver's default.
struct MongoClientOptions {
  std::string host;
  std::optional<std::uint16_t> port;  // absent: the driver's default port
  std::optional<MongoCredential> credential;
  bool operator==(const MongoClientOptions&) const = default;
};

// One TCP server: `host`, and `port` unless it is 0. A credential only when
// `username` is not empty: its password as given (empty included), its
// source `database` unless that is empty. No mechanism: the driver
// negotiates one.
MongoClientOptions mongo_client_options(const models::ConnectionConfig& config);

struct MongoUriDeleter {
  void operator()(mongoc_uri_t* uri) const;
};
using MongoUri = std::unique_ptr<mongoc_uri_t, MongoUriDeleter>;

// The driver's form of the options. The host is never read as URI syntax: a
// host holding a character that would change what the URI says (such as
// "/", "?", "@", "," or "%") is refused, so settings cannot add options,
// hosts or a socket path; user name and password are set as values, not
// written into the text. An IPv6 address is put in brackets.
Result<MongoUri> mongo_uri(const MongoClientOptions& options);

}  // namespace dovra::db
