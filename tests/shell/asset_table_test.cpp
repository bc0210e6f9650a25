/*
 * Checks how a requested path finds an asset and how an asset turns back into bytes. The path
 * tests run on a small table made here, so they do not depend on the page build. The embedded-page
 * tests take the built table from asset_table(), decompress what it holds and look up the files
 * its HTML refers to.
 */
#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace dovra::shell {
namespace {

// An array needs at least one element, so this holds one byte while the assets below record sizes
// of 0.
const unsigned char kNoBytes[] = {0};
const Asset kTable[] = {
    {"/index.html", kNoBytes, 0, 0},
    {"/assets/index-Ab12.js", kNoBytes, 0, 0},
    {"/assets/a b.css", kNoBytes, 0, 0},
    {"/icon.png", kNoBytes, 0, 0},
};

TEST(ResolveRequest, FollowsThePathRule) {
  struct Case {
    const char* request;
    const char* served;
  };
  // Escapes are decoded before a trailing slash is dropped, and one slash goes at most:
  // /icon.png%2F becomes /icon.png/ and then /icon.png, while /icon.png// still ends in a slash
  // and gets the page.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/assets/index-Ab12.js", "/assets/index-Ab12.js"},
      {"/assets/index-Ab12.js/", "/assets/index-Ab12.js"},
      {"/assets/%69ndex-Ab12.js", "/assets/index-Ab12.js"},
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/icon.png%2F", "/icon.png"},
      {"icon.png", "/icon.png"},
      // Unknown paths get the page; so do near misses.
      {"/assets/index-ab12.js", "/index.html"},
      {"/assets/", "/index.html"},
      {"/no/such/thing", "/index.html"},
      {"/%zz", "/index.html"},
      {"/icon.png//", "/index.html"},
  };
  for (const Case& c : cases) {
    const Asset* a = resolve_request(kTable, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
  }
}

TEST(ResolveRequest, NoPageMeansNoAnswer) {
  const Asset only_icon[] = {{"/icon.png", kNoBytes, 0, 0}};
  // The fallback page is itself looked up in the table, so without /index.html an unknown path
  // gives null and a caller has to expect that.
  EXPECT_EQ(resolve_request(only_icon, "/missing"), nullptr);
  EXPECT_NE(resolve_request(only_icon, "/icon.png"), nullptr);
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets/font.woff2"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

// The generated table holds the real page build: every asset decompresses to
// its recorded size, and every file the page names is in the table.
TEST(EmbeddedPage, IsCompleteAndConsistent) {
  auto table = asset_table();
  const Asset* page = find_asset(table, "/index.html");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(find_asset(table, "/icon.png"), nullptr);
  for (const Asset& a : table) {
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes.ok()) << a.path << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), a.size) << a.path;
    // Data that does not shrink still carries the format's framing, so the compressed form may be
    // up to 15 bytes longer.
    EXPECT_LT(a.compressed_size, a.size + 16) << a.path;
  }
  std::string html = *decompress(*page);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<title>Dovra \u2014 The cool way to manage your database</title>"),
            std::string::npos);
  // The delimiter re is needed because the pattern contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  int refs = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it, ++refs) {
    EXPECT_NE(find_asset(table, (*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_EQ(refs, 2) << "one module script and one style sheet";
}

TEST(EmbeddedPage, DamagedBytesAreAnErrorNotAPage) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  Asset a{"/index.html", junk, sizeof junk, 100};
  auto r = decompress(a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the embedded asset /index.html is damaged");
}

}  // namespace
}  // namespace dovra::shell
