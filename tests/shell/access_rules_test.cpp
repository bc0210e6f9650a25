/*
 * Checks two yes-or-no gates of the shell: which addresses the opener accepts, and which URIs
 * count as the app's own page. Each test runs one list that must pass and one that must fail,
 * naming the address on failure.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "shell/opener.hpp"
#include "shell/origin.hpp"

namespace dovra::shell {
namespace {

TEST(Opener, AllowsOnlyWebMailAndPhoneAddresses) {
  for (const char* ok : {"http://a.example/x", "https://a.example", "HTTPS://A.EXAMPLE",
                         "mailto:someone@example.com", "tel:+4912345"}) {
    EXPECT_TRUE(opener_allows(ok)) << ok;
  }
  for (const char* no : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "smb://h/s",
                         "dovra://localhost/", "ftp://h/", "", "http", "data:text/html,x"}) {
    EXPECT_FALSE(opener_allows(no)) << no;
  }
}

TEST(Origin, OnlyTheAppsOwnPage) {
  for (const char* ok :
       {"dovra://localhost/", "dovra://localhost/index.html", "DOVRA://LOCALHOST/index.html?x#y"}) {
    EXPECT_TRUE(is_app_uri(ok)) << ok;
  }
  // The list type is spelled out because string literals next to nullptr give the loop no single
  // element type to deduce.
  for (const char* no : std::initializer_list<const char*>{
           "about:blank", "data:text/html,x", "http://localhost/", "dovra://evil.example/",
           "dovra://localhost.evil/", "dovra://user@localhost/", "dovra://localhost:80/",
           "file:///index.html", "", nullptr}) {
    EXPECT_FALSE(is_app_uri(no)) << (no ? no : "(null)");
  }
}

}  // namespace
}  // namespace dovra::shell
