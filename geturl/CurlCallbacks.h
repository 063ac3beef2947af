// The callbacks libcurl calls on the task's thread while a transfer runs.
#pragma once

#include <cstddef>
#include <string>

#include <curl/curl.h>

namespace Quorvel {

// Writes the body into the std::ostream given as write data. Without one,
// answers another size than it was given, so libcurl fails the transfer.
std::size_t curlCallback(char* data, std::size_t size, std::size_t count, void* stream);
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
