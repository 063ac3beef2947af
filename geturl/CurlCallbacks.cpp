#include "CurlCallbacks.h"

#include <ostream>
#include <stdexcept>

#include <quorvel/Assertion>
#include <quorvel/BoostRegex>
#include <quorvel/TraceScope>

#include "GetURLReactorTask.h"

#include "CurlLogger.h"

namespace Quorvel {
namespace {

// Both compiled once, on first use; searched with ^ and $ at line ends.
const BoostRegex& regexLastModified() {
  static const BoostRegex regex("^Last-Modified\\s*:\\s*([^\n]*)$", boost::regex::icase);
  return regex;
}

const BoostRegex& regexETags() {
  static const BoostRegex regex("^ETag\\s*:\\s*(\".*\")\\s*$", boost::regex::icase);
  return regex;
}

// The last CR LF of a line, which libcurl hands over with it.
std::string withoutLineEnd(const char* data, std::size_t size) {
  std::string text(data, size);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Keeps the first captured group of a match in `value`, or reports the
// number of groups the match had.
void takeCapture(const boost::smatch& match, const char* header, const char* regexName, std::string& value) {
  const std::size_t captures = match.size() - 1;
  if (captures != 1) {
    QUORVEL_ERROR(curlLogger(), "curlHeaderCallBack: problem while matching " << regexName << "," << captures
                                                                              << "captures (instead of 1)");
    return;
  }
  std::string found = match[1].str();
  if (!found.empty() && found.back() == '\r') found.pop_back();
  // A validator goes back as a header line of its own: a line end in it
  // would add lines of the server's choosing to the next request.
  if (found.find_first_of("\r\n") != std::string::npos) {
    QUORVEL_WARN(curlLogger(), "curlHeaderCallBack: header \"" << header << "\" not kept: its value holds a line end");
    return;
  }
  value = found;
  QUORVEL_DEBUG(curlLogger(), "Found header \"" << header << "\" in answer: " << value);
}

}  // namespace

std::size_t curlCallback(char* data, std::size_t size, std::size_t count, void* sink) {
  TraceScope trace(curlLogger(), "Quorvel::curlCallback");
  const std::size_t bytes = size * count;
  QUORVEL_DEBUG(curlLogger(), "Size of data received in CURL callback is: " << bytes << " byte(s)");
  auto* const body = static_cast<CurlBodySink*>(sink);
  if (body == nullptr || body->m_pOut == nullptr) {
    QUORVEL_ERROR(curlLogger(), "curlCallback: impossible to cast address "
                                    << static_cast<const void*>(body != nullptr ? body->m_pOut : nullptr)
                                    << " pointer in ostream*");
    return (count + 1) * size;
  }
  if (bytes > body->m_uiLimit - body->m_uiReceived) {
    body->m_bTooLarge = true;
    return 0;
  }
  body->m_uiReceived += bytes;
  body->m_pOut->write(data, static_cast<std::streamsize>(bytes));
  return bytes;
}

std::size_t curlHeaderCallback(char* data, std::size_t size, std::size_t count, void* target) {
  TraceScope trace(curlLogger(), "Quorvel::curlHeaderCallback");
  const std::size_t bytes = size * count;
  auto* const sessionCacheData = static_cast<GetURLReactorTask::CacheData*>(target);
  const char* const localInput = data;
  if (sessionCacheData == nullptr) {
    QUORVEL_ASSERT_LOG(sessionCacheData != 0, curlLogger());
    return bytes;
  }
  if (localInput == nullptr) {
    QUORVEL_ASSERT_LOG(localInput != 0, curlLogger());
    return bytes;
  }
  const std::string line(localInput, bytes);
  try {
    // Each response of a redirection chain starts afresh: only the
    // validators of the last one describe the document.
    if (line.compare(0, 5, "HTTP/") == 0) {
      sessionCacheData->clear();
      return bytes;
    }
    boost::smatch match;
    if (BoostRegex::regex_search(line, match, regexLastModified())) {
      takeCapture(match, "Last-Modified", "regexLastModified", sessionCacheData->m_strLastModified);
    } else if (BoostRegex::regex_search(line, match, regexETags())) {
      takeCapture(match, "ETag", "regexETags", sessionCacheData->m_strETag);
    }
  } catch (const std::runtime_error&) {
    QUORVEL_ERROR(curlLogger(), "Unexpected std::runtime exception caught in curlHeaderCallBack with dial string: \""
                                    << line << "\"");
  }
  return bytes;
}

int curlDebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void*) {
  TraceScope trace(curlLogger(), "Quorvel::curlDebugCallback");
  switch (type) {
    case CURLINFO_TEXT:
      QUORVEL_DEBUG(curlLogger(), "CURL easy handle " << handle << " reports: "
                                                      << maskUserInfo(withoutLineEnd(data, size)));
      break;
    case CURLINFO_HEADER_IN:
      QUORVEL_TRACE(curlLogger(), "Header IN for CURL easy handle " << handle << " is: "
                                                                    << maskSecretHeader(withoutLineEnd(data, size)));
      break;
    case CURLINFO_HEADER_OUT:
      // libcurl hands the whole request head at once.
      QUORVEL_TRACE(curlLogger(), "Header OUT for CURL easy handle " << handle << " is: "
                                                                     << maskSecretHeader(withoutLineEnd(data, size)));
      break;
    default: break;
  }
  return 0;
}

std::string maskUserInfo(const std::string& text) {
  static const BoostRegex userInfo("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@");
  return boost::regex_replace(text, userInfo, "$1***@");
}

std::string maskSecretHeader(const std::string& line) {
  // Per line: a request head holds many.
  static const BoostRegex secret("^((?:Proxy-)?Authorization|Cookie)([ \\t]*:[ \\t]*)[^\\r\\n]*",
                                 boost::regex::icase);
  return boost::regex_replace(line, secret, "$1$2***");
}

}  // namespace Quorvel
