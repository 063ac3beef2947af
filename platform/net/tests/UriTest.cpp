/*
 * Feeds initFrom a table of accepted and refused texts, then checks that a refusal keeps the
 * earlier URI.
 */
#include <gtest/gtest.h>

#include "net/Uri.h"

namespace {

struct UriCase {
  const char* text;
  bool valid;
};

TEST(Uri, AcceptsOnlyAbsoluteUris) {
  // "x+y.z-1:" shows that nothing need follow the colon, "sip:a%2" ends inside an escape, and the
  // bytes after "caf" lie above 0x7f.
  const UriCase cases[] = {
      {"sip:gw@127.0.0.1:5070", true},
      {"sip:gw@127.0.0.1;transport=udp?subject=x", true},
      {"tel:+1-555-1234", true},
      {"http://[::1]:80/a%20b", true},
      {"x+y.z-1:", true},
      {"sip:a%2", false},
      {"sip:a%zz", false},
      {"sip:a b", false},
      {"sip:a#frag", false},
      {"sip:a<b>", false},
      {"sip:caf\xc3\xa9", false},
      {"1sip:a", false},
      {":a", false},
      {"sip", false},
      {"", false},
      {nullptr, false},
  };
  for (const UriCase& c : cases) {
    Net::Uri uri;
    EXPECT_EQ(c.valid, uri.initFrom(c.text)) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(Uri, KeepsTheSchemeAndTextOfTheLastAcceptedText) {
  Net::Uri uri;
  ASSERT_TRUE(uri.initFrom("sips:a@b"));
  // The scheme scan stops at the space after "not", where a colon is required.
  EXPECT_FALSE(uri.initFrom("not a uri"));
  EXPECT_EQ("sips", uri.getScheme());
  EXPECT_EQ("sips:a@b", uri.getText());
}

}  // namespace
