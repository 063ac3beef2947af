// The libcurl callbacks on their own: what the header callback keeps, what
// the write callback answers, and what the log masks.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "CurlCallbacks.h"
#include "GetURLReactorTask.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Feeds the lines, each whole, to one header data.
GetURLReactorTask::CacheData afterHeaders(std::initializer_list<std::string> lines) {
  GetURLReactorTask::CacheData data;
  for (std::string line : lines) EXPECT_EQ(curlHeaderCallback(line.data(), 1, line.size(), &data), line.size());
  return data;
}

}  // namespace

TEST(CurlHeaderCallback, KeepsTheValidatorsItRecognises) {
  const struct {
    std::string line;
    const char* lastModified;
    const char* eTag;
  } cases[] = {
      {"Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n", "Wed, 21 Oct 2015 07:28:00 GMT", ""},
      {"last-modified:Wed, 21 Oct 2015 07:28:00 GMT\r\n", "Wed, 21 Oct 2015 07:28:00 GMT", ""},
      {"ETag: \"abc\"\r\n", "", "\"abc\""},
      {"ETAG : \"abc\"\r\n", "", "\"abc\""},
      {"etag: \"a b\"  \r\n", "", "\"a b\""},
      {"ETag: W/\"abc\"\r\n", "", ""},        // a weak tag is not kept
      {"ETag: abc\r\n", "", ""},              // nor one without quotes
      {"X-Last-Modified: yesterday\r\n", "", ""},
      {"Content-Type: text/xml\r\n", "", ""},
      {"\r\n", "", ""},
      // A line end inside a value would add lines to the next request.
      {"Last-Modified: Wed, 21 Oct 2015\rX-Injected: 1\r\n", "", ""},
      {"ETag: \"a\rX-Injected: 1\"\r\n", "", ""},
      {"ETag: \"a\nX-Injected: 1\"\r\n", "", ""},
  };
  for (const auto& c : cases) {
    const GetURLReactorTask::CacheData data = afterHeaders({c.line});
    EXPECT_EQ(data.m_strLastModified, c.lastModified) << c.line;
    EXPECT_EQ(data.m_strETag, c.eTag) << c.line;
  }
}

// Only the last response of a redirection chain describes the document.
TEST(CurlHeaderCallback, EachResponseStartsAfresh) {
  const GetURLReactorTask::CacheData data =
      afterHeaders({"HTTP/1.1 302 Found\r\n", "ETag: \"hop\"\r\n", "Last-Modified: then\r\n", "\r\n",
                    "HTTP/1.1 200 OK\r\n", "ETag: \"final\"\r\n", "\r\n"});
  EXPECT_EQ(data.m_strETag, "\"final\"");
  EXPECT_EQ(data.m_strLastModified, "");
  std::ostringstream text;
  text << data;
  EXPECT_EQ(text.str(), "'Last-Modified:'=, 'Etag:'=\"final\"");
}

TEST(CurlHeaderCallback, TakesEveryByteAndReportsMissingArguments) {
  LogCapture capture("quorvel.curl", ERROR);
  std::string line = "ETag: \"x\"\r\n";
  EXPECT_EQ(curlHeaderCallback(line.data(), 1, line.size(), nullptr), line.size());
  GetURLReactorTask::CacheData data;
  EXPECT_EQ(curlHeaderCallback(nullptr, 2, 3, &data), 6u);
  const auto errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Assertion failed (sessionCacheData != 0)", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("Assertion failed (localInput != 0)", 0), 0u) << errors[1];
}

TEST(CurlWriteCallback, WritesTheBodyUpToItsLimitOrFailsWithoutAStream) {
  std::string data = "0123456789";
  std::ostringstream out;
  CurlBodySink sink{&out, 25};
  EXPECT_EQ(curlCallback(data.data(), 2, 5, &sink), 10u);
  EXPECT_EQ(curlCallback(data.data(), 1, 10, &sink), 10u);
  EXPECT_FALSE(sink.m_bTooLarge);
  // Past the limit nothing more is written, and the transfer fails.
  EXPECT_NE(curlCallback(data.data(), 2, 5, &sink), 10u);
  EXPECT_TRUE(sink.m_bTooLarge);
  EXPECT_EQ(out.str(), data + data);
  LogCapture capture("quorvel.curl", ERROR);
  // Any other count than the one given makes libcurl fail the transfer.
  EXPECT_NE(curlCallback(data.data(), 2, 5, nullptr), 10u);
  EXPECT_TRUE(capture.contains(ERROR, "curlCallback: impossible to cast address 0 pointer in ostream*"));
}

TEST(LogMasking, CredentialsAreMasked) {
  const struct {
    const char* text;
    const char* masked;
  } urls[] = {
      {"http://user:secret@host/path", "http://***@host/path"},
      {"Issue another request to this URL: 'https://u@h:8080/x?a=b@c'", "Issue another request to this URL: 'https://***@h:8080/x?a=b@c'"},
      {"http://host/path?mail=a@b", "http://host/path?mail=a@b"},
      {"no URL here", "no URL here"},
  };
  for (const auto& c : urls) EXPECT_EQ(maskUserInfo(c.text), c.masked) << c.text;
  const struct {
    const char* line;
    const char* masked;
  } headers[] = {
      {"Authorization: Basic dXNlcjpzZWNyZXQ=", "Authorization: ***"},
      {"proxy-authorization:Bearer abc", "proxy-authorization:***"},
      {"Cookie: session=42", "Cookie: ***"},
      {"GET / HTTP/1.1\r\nHost: h\r\nCookie: a=b\r\nAccept: */*", "GET / HTTP/1.1\r\nHost: h\r\nCookie: ***\r\nAccept: */*"},
      {"Set-Cookie2: shown", "Set-Cookie2: shown"},
      {"Accept: */*", "Accept: */*"},
  };
  for (const auto& c : headers) EXPECT_EQ(maskSecretHeader(c.line), c.masked) << c.line;
}
