// The callbacks libcurl calls on the task's thread while a transfer runs.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include <curl/curl.h>

namespace Quorvel {

// Where curlCallback writes a response body: the stream, and the most bytes
// a body may have.
struct CurlBodySink {
  std::ostream* m_pOut = nullptr;
  std::size_t m_uiLimit = 0;
  std::size_t m_uiReceived = 0;
  bool m_bTooLarge = false;   // the body went past the limit
};

// Writes the body into the stream of the CurlBodySink given as write data.
// Without a stream, or past the sink's limit, answers another size than it
// was given, so libcurl fails the transfer.
std::size_t curlCallback(char* data, std::size_t size, std::size_t count, void* sink);
// Collects the validators of a response (Last-Modified, ETag) into the
// GetURLReactorTask::CacheData given as header data. Never stops a transfer.
std::size_t curlHeaderCallback(char* data, std::size_t size, std::size_t count, void* target);
// libcurl's verbose output, on the fetcher's logger, with secrets masked.
int curlDebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* unused);

// The text with the user information of every URL in it masked, so that
// no password reaches a log.
std::string maskUserInfo(const std::string& text);
// A header line whose value is a credential (Authorization,
// Proxy-Authorization, Cookie) with that value masked.
std::string maskSecretHeader(const std::string& line);

}  // namespace Quorvel
