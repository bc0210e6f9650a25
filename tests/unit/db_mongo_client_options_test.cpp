// MongoDB client options from connection settings, and the driver URI built
// from them. Authentication cannot be tried against the test server, so the
// credential is checked here, on the driver's own view of the URI.

#include <gtest/gtest.h>

#include <mongoc/mongoc.h>

#include "db/mongo/mongo_client_options.hpp"

namespace dovra::db {
namespace {

models::ConnectionConfig config(std::string host, std::uint16_t port, std::string user,
                                std::string password, std::string database) {
  models::ConnectionConfig c;
  c.db_type = "mongodb";
  c.host = std::move(host);
  c.port = port;
  c.username = std::move(user);
  c.password = std::move(password);
  c.database = std::move(database);
  return c;
}

TEST(MongoClientOptions, CredentialOnlyWithAUserName) {
  struct Case {
    models::ConnectionConfig config;
    MongoClientOptions options;
  };
  const Case cases[] = {
      {config("db.local", 27018, "", "", "admin"), {"db.local", 27018, std::nullopt}},
      {config("db.local", 0, "", "secret", "admin"), {"db.local", std::nullopt, std::nullopt}},
      {config("db.local", 0, "app", "", ""),
       {"db.local", std::nullopt, MongoCredential{"app", "", std::nullopt}}},
      {config("db.local", 27017, "app", "pw", "authdb"),
       {"db.local", 27017, MongoCredential{"app", "pw", "authdb"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mongo_client_options(c.config), c.options) << c.config.host;
}

TEST(MongoClientOptions, TheDriverSeesExactlyTheseSettings) {
  auto uri = mongo_uri(mongo_client_options(config("db.local", 0, "", "ignored", "x")));
  ASSERT_TRUE(uri.ok()) << uri.error();
  const mongoc_host_list_t* hosts = mongoc_uri_get_hosts(uri->get());
  ASSERT_NE(hosts, nullptr);
  EXPECT_STREQ(hosts->host, "db.local");
  EXPECT_EQ(hosts->port, 27017);  // the driver's default port
  EXPECT_EQ(hosts->next, nullptr);
  EXPECT_EQ(mongoc_uri_get_username(uri->get()), nullptr);
  EXPECT_EQ(mongoc_uri_get_password(uri->get()), nullptr);
  EXPECT_EQ(mongoc_uri_get_auth_mechanism(uri->get()), nullptr);
  EXPECT_EQ(mongoc_uri_get_database(uri->get()), nullptr);

  // A user name, an empty password and no database: a credential with an
  // empty password and no source.
  uri = mongo_uri(mongo_client_options(config("10.0.0.5", 27019, "app", "", "")));
  ASSERT_TRUE(uri.ok()) << uri.error();
  EXPECT_EQ(mongoc_uri_get_hosts(uri->get())->port, 27019);
  EXPECT_STREQ(mongoc_uri_get_username(uri->get()), "app");
  EXPECT_STREQ(mongoc_uri_get_password(uri->get()), "");
  EXPECT_EQ(mongoc_uri_get_option_as_utf8(uri->get(), MONGOC_URI_AUTHSOURCE, nullptr), nullptr);
  EXPECT_EQ(mongoc_uri_get_auth_mechanism(uri->get()), nullptr);

  // Characters that mean something in a URI stay inside the values.
  uri =
      mongo_uri(mongo_client_options(config("db.local", 1, "a@b:c/d", "p@ss:/?#%w,x", "auth/db")));
  ASSERT_TRUE(uri.ok()) << uri.error();
  EXPECT_STREQ(mongoc_uri_get_username(uri->get()), "a@b:c/d");
  EXPECT_STREQ(mongoc_uri_get_password(uri->get()), "p@ss:/?#%w,x");
  EXPECT_STREQ(mongoc_uri_get_auth_source(uri->get()), "auth/db");
  hosts = mongoc_uri_get_hosts(uri->get());
  EXPECT_STREQ(hosts->host, "db.local");
  EXPECT_EQ(hosts->port, 1);
  EXPECT_EQ(hosts->next, nullptr);

  uri = mongo_uri(mongo_client_options(config("::1", 27017, "", "", "")));
  ASSERT_TRUE(uri.ok()) << uri.error();
  EXPECT_STREQ(mongoc_uri_get_hosts(uri->get())->host, "::1");
  EXPECT_EQ(mongoc_uri_get_hosts(uri->get())->family, AF_INET6);
}

// A host can never add hosts, options, credentials or a socket path.
TEST(MongoClientOptions, HostsThatWouldChangeTheUriAreRefused) {
  for (const char* host : {"", "a,b", "evil/?authMechanism=PLAIN", "u:p@h", "/tmp/mongodb.sock",
                           "%2Ftmp%2Fm.sock", "a b", "h#x", "[::1]"}) {
    auto uri = mongo_uri(mongo_client_options(config(host, 27017, "", "", "")));
    EXPECT_FALSE(uri.ok()) << host;
  }
}

}  // namespace
}  // namespace dovra::db
