/*
 * Reads one HTTP/1 POST request from pieces of any size. add appends each piece to m_strBody and
 * runs parse until the state is no longer INCOMPLETE. parseHead waits for the whole head, cuts it
 * from m_strBody, checks it and rebuilds it in m_strHead; the body is then measured by
 * Content-Length or walked chunk by chunk. Decoded chunk bytes gather in m_strChunkData, while
 * m_strBody keeps the chunked form. A refusal leaves its reason in m_strProblem.
 */
#include "OAMHttpRequest.h"

#include <strings.h>

#include <charconv>
#include <sstream>
#include <vector>

namespace Quorvel {
namespace {

// A chunk-size line is a hexadecimal number and perhaps extensions.
const std::size_t s_uiMaxChunkLineBytes = 1024;

// Where the bytes after the head's empty line start; npos while the head
// is not whole. Lines end with CRLF or a bare LF.
std::size_t headEnd(const std::string& text) {
  // In "A\r\n\r\n" the first LF is at 2 and the next two bytes are CRLF, so the body starts at 5.
  // A compare at the very end of the text sees fewer bytes and simply fails.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (text.compare(at + 1, 1, "\n") == 0) return at + 2;
    if (text.compare(at + 1, 2, "\r\n") == 0) return at + 3;
  }
  return std::string::npos;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool parseSize(const std::string& text, int base, std::size_t& value) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value, base);
  // The whole text must be digits of the base: "1a" is 26 in base 16, while "0x1a", "12 " and a
  // number too large for size_t are refused.
  return !text.empty() && error == std::errc() && last == end;
}

}  // namespace

OAMHttpRequest::OAMHttpRequest(std::size_t maxBodyBytes) : m_uiMaxBodyBytes(maxBodyBytes) {}

OAMHttpRequest::State OAMHttpRequest::add(const char* data, std::size_t length) {
  // A finished or refused request takes no more bytes.
  if (m_state != State::INCOMPLETE) return m_state;
  m_strBody.append(data, length);
  m_state = parse();
  return m_state;
}

bool OAMHttpRequest::takeContinue() {
  // True at most once per request, and not when the whole body has already come.
  const bool answer = m_bContinue && m_state == State::INCOMPLETE;
  m_bContinue = false;
  return answer;
}

OAMHttpRequest::State OAMHttpRequest::refuse(State state, std::string problem) {
  m_strProblem = std::move(problem);
  return state;
}

OAMHttpRequest::State OAMHttpRequest::parse() {
  if (!m_bHeadDone) {
    const State head = parseHead();
    // INCOMPLETE from parseHead can mean an unfinished head or an accepted one; m_bHeadDone tells
    // them apart.
    if (!m_bHeadDone || head != State::INCOMPLETE) return head;
  }
  if (m_bChunked) return parseChunks();
  if (m_strBody.size() < m_uiContentLength) return State::INCOMPLETE;
  // Drops bytes past the stated length: 10 bytes for a length of 8 become 8.
  m_strBody.resize(m_uiContentLength);
  return State::COMPLETE;
}

OAMHttpRequest::State OAMHttpRequest::parseHead() {
  const std::size_t end = headEnd(m_strBody);
  if (end == std::string::npos) {
    // Checked with no end in sight too, so that an endless head cannot fill memory.
    if (m_strBody.size() > MAX_HEAD_BYTES) {
      return refuse(State::TOO_LARGE, "its head is over " + std::to_string(MAX_HEAD_BYTES) + " bytes");
    }
    return State::INCOMPLETE;
  }
  if (end > MAX_HEAD_BYTES) {
    return refuse(State::TOO_LARGE, "its head is over " + std::to_string(MAX_HEAD_BYTES) + " bytes");
  }
  std::vector<std::string> lines;
  std::istringstream head(m_strBody.substr(0, end));
  for (std::string line; std::getline(head, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  // From here m_strBody starts with the body, and m_uiNextChunk counts from there.
  m_strBody.erase(0, end);
  m_bHeadDone = true;

  std::istringstream requestLine(lines.empty() ? std::string() : lines.front());
  std::string method;
  std::string target;
  std::string version;
  std::string more;
  if (!(requestLine >> method >> target >> version) || (requestLine >> more) || version.rfind("HTTP/1.", 0) != 0) {
    return refuse(State::UNREADABLE, "its request line does not read as HTTP/1");
  }
  if (method != "POST") return refuse(State::NOT_POST, "the method is " + method + ", not POST");

  bool lengthGiven = false;
  bool expectContinue = false;
  m_strHead = lines.front() + "\r\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    // A blank before the colon is refused, as in "Host : x"; so is a folded line, which starts
    // with a blank.
    if (colon == std::string::npos || colon == 0 || lines[i].find_first_of(" \t") < colon) {
      return refuse(State::UNREADABLE, "a header line does not read as HTTP");
    }
    const std::string name = lines[i].substr(0, colon);
    const std::string value = trimmed(lines[i].substr(colon + 1));
    if (::strcasecmp(name.c_str(), "Expect") == 0) {
      expectContinue = ::strcasecmp(value.c_str(), "100-continue") == 0;
      // Left out of m_strHead; takeContinue carries the wish instead.
      continue;
    }
    if (::strcasecmp(name.c_str(), "Content-Length") == 0) {
      std::size_t length = 0;
      // A repeated length passes if it is the same: 5 and 5 is accepted, 5 and 6 refused.
      if (!parseSize(value, 10, length) || (lengthGiven && length != m_uiContentLength)) {
        return refuse(State::UNREADABLE, "its Content-Length is not one number");
      }
      lengthGiven = true;
      m_uiContentLength = length;
    } else if (::strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      if (::strcasecmp(value.c_str(), "chunked") != 0) {
        return refuse(State::UNREADABLE, "its transfer encoding " + value + " is not served");
      }
      m_bChunked = true;
    }
    m_strHead += lines[i] + "\r\n";
  }
  m_strHead += "\r\n";
  // Both would leave the body's end to whoever reads the head last.
  if (lengthGiven && m_bChunked) return refuse(State::UNREADABLE, "it has both a Content-Length and chunks");
  if (!m_bChunked && m_uiContentLength == 0) return refuse(State::UNREADABLE, "it has no body");
  if (m_uiContentLength > m_uiMaxBodyBytes) {
    return refuse(State::TOO_LARGE, "its body of " + std::to_string(m_uiContentLength) + " bytes is over the limit of " +
                                        std::to_string(m_uiMaxBodyBytes));
  }
  m_bContinue = expectContinue;
  return State::INCOMPLETE;
}

OAMHttpRequest::State OAMHttpRequest::parseChunks() {
  for (;;) {
    // Starts at the first chunk not yet taken, so a new piece does not decode earlier chunks
    // again.
    const std::size_t lineEnd = m_strBody.find("\r\n", m_uiNextChunk);
    if (lineEnd == std::string::npos) {
      if (m_strBody.size() - m_uiNextChunk > s_uiMaxChunkLineBytes) {
        return refuse(State::UNREADABLE, "a chunk size line is too long");
      }
      return State::INCOMPLETE;
    }
    const std::string line = m_strBody.substr(m_uiNextChunk, lineEnd - m_uiNextChunk);
    std::size_t size = 0;
    if (!parseSize(trimmed(line.substr(0, line.find(';'))), 16, size)) {
      return refuse(State::UNREADABLE, "a chunk size does not read as a number");
    }
    const std::size_t data = lineEnd + 2;
    if (size == 0) {
      // Trailers, up to an empty line.
      const std::size_t end = m_strBody.compare(data, 2, "\r\n") == 0 ? data + 2 : m_strBody.find("\r\n\r\n", data);
      if (end == std::string::npos) {
        if (m_strBody.size() - data > MAX_HEAD_BYTES) return refuse(State::TOO_LARGE, "its trailers are too long");
        return State::INCOMPLETE;
      }
      if (m_strChunkData.empty()) return refuse(State::UNREADABLE, "it has no body");
      m_strBody.resize(end == data + 2 ? end : end + 4);
      return State::COMPLETE;
    }
    // Subtracting avoids the overflow a sum could bring, as m_strChunkData never exceeds the
    // limit: with a limit of 100 and 90 bytes held, a size of 11 is refused.
    if (size > m_uiMaxBodyBytes - m_strChunkData.size()) {
      return refuse(State::TOO_LARGE, "its body is over the limit of " + std::to_string(m_uiMaxBodyBytes) + " bytes");
    }
    // For "5\r\nhello\r\n" at the start, data is 3 and 3 + 5 + 2 = 10 bytes are needed; the next
    // chunk then starts at 10.
    if (m_strBody.size() < data + size + 2) return State::INCOMPLETE;
    if (m_strBody.compare(data + size, 2, "\r\n") != 0) return refuse(State::UNREADABLE, "a chunk does not end as HTTP");
    m_strChunkData.append(m_strBody, data, size);
    m_uiNextChunk = data + size + 2;
  }
}

}  // namespace Quorvel
