/*
 * Translates connection settings into a driver URI in two steps: plain options first, then a
 * checked mongoc URI. Only host and port go through URI text; the credential is applied to the
 * parsed URI afterwards.
 */
#include "db/mongo/mongo_client_options.hpp"

#include <mongoc/mongoc.h>

#include "db/mongo/mongo_driver.hpp"
#include "db/mongo/mongo_name.hpp"

namespace dovra::db {

MongoClientOptions mongo_client_options(const models::ConnectionConfig& config) {
  MongoClientOptions options;
  options.host = config.host;
  if (config.port != 0) options.port = config.port;
  if (!config.username.empty()) {
    MongoCredential credential{config.username, config.password, std::nullopt};
    // With user "ann" and database "shop", login is checked against "shop"; with no database the
    // source stays unset.
    if (!config.database.empty()) credential.auth_source = config.database;
    options.credential = std::move(credential);
  }
  return options;
}

void MongoUriDeleter::operator()(mongoc_uri_t* uri) const {
  mongoc_uri_destroy(uri);
}

Result<MongoUri> mongo_uri(const MongoClientOptions& options) {
  ensure_mongoc_initialized();
  const std::string& host = options.host;
  if (host.empty()) return err("Invalid host: the host is empty");
  // Bytes are read as unsigned so that those of UTF-8 text, 0x80 and up, are not negative and
  // caught by the 0x20 test, which refuses blanks and control characters, NUL included.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("/?@,%#[]\\").find(static_cast<char>(c)) != std::string_view::npos)
      return err("Invalid host: " + host);
  }
  // A colon only occurs in an IPv6 address, which the URI writes in brackets.
  std::string text = "mongodb://";
  const bool ipv6 = host.find(':') != std::string::npos;
  if (ipv6) text += '[';
  text += host;
  if (ipv6) text += ']';
  if (options.port) {
    text += ':';
    text += std::to_string(*options.port);
  }
  text += "/";

  bson_error_t error;
  MongoUri uri(mongoc_uri_new_with_error(text.c_str(), &error));
  if (!uri) return err(error.message);
  if (options.credential) {
    const MongoCredential& c = *options.credential;
    // Set as C strings: a NUL would log in with a shorter name or password.
    if (c.username.find('\0') != std::string::npos || c.password.find('\0') != std::string::npos)
      return err("Invalid user name or password: it contains a NUL character");
    if (!mongoc_uri_set_username(uri.get(), c.username.c_str()) ||
        !mongoc_uri_set_password(uri.get(), c.password.c_str()))
      return err("Invalid credential: the user name and password must be UTF-8 text");
    if (c.auth_source) {
      // Checked before c_str() below, which would end the name at a NUL.
      if (auto s = check_mongo_names({*c.auth_source}); !s) return std::move(s).take_error();
      if (!mongoc_uri_set_auth_source(uri.get(), c.auth_source->c_str()))
        return err("Invalid authentication database: " + *c.auth_source);
    }
  }
  return uri;
}

}  // namespace dovra::db
