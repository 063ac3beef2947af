/*
 * Checks the text an HTTPStatusCode writes to a stream: the category of its hundred, the number
 * and the reason phrase.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HTTPStatusCode.h"

using Quorvel::HTTPStatusCode;

namespace {

std::string textOf(int code) {
  std::ostringstream os;
  os << HTTPStatusCode(code);
  return os.str();
}

}  // namespace

TEST(HTTPStatusCode, TextNamesTheCategoryAndTheReasonPhrase) {
  // The last four cases are the unknown ones. 418 and 208 fall in a known hundred but have no
  // phrase, so only the second part turns into the error text. 99 and 600 lie just outside 100 to
  // 599, and both parts do.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100, "Informational status code, 100 - Continue"},
      {200, "Successful status code, 200 - OK"},
      {204, "Successful status code, 204 - No Content"},
      {304, "Redirection status code, 304 - Not Modified"},
      {306, "Redirection status code, 306 - (Unused)"},
      {307, "Redirection status code, 307 - Temporary Redirect"},
      {404, "Client Error status code, 404 - Not Found"},
      {417, "Client Error status code, 417 - Expectation Failed"},
      {505, "Server Error status code, 505 - HTTP Version Not Supported"},
      {418, "Client Error status code, 418 - Error: Unknown category"},
      {208, "Successful status code, 208 - Error: Unknown category"},
      {99, "Error: Unknown category status code, 99 - Error: Unknown category"},
      {600, "Error: Unknown category status code, 600 - Error: Unknown category"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(c.code), c.text) << c.code;
}
