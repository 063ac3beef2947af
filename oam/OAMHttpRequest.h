// One HTTP request to the SOAP service as its bytes arrive: whether it is
// whole yet, and why it is refused when it cannot be served. The body
// comes with a Content-Length or chunked; a request line or header that
// does not read as HTTP, a body that is missing, and a head or body over
// the limits are refused before the request reaches the SOAP engine.
#pragma once

#include <cstddef>
#include <string>

namespace Quorvel {

class OAMHttpRequest {
public:
  enum class State {
    INCOMPLETE,   // more bytes are needed
    COMPLETE,     // text() is the whole request
    UNREADABLE,   // not HTTP as the service reads it, or no body
    NOT_POST,     // another method than POST
    TOO_LARGE,    // the head or the body is over its limit
  };

  // A head is at most this long.
  static constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;

  explicit OAMHttpRequest(std::size_t maxBodyBytes);

  // Takes the next bytes; the state after them. Bytes after a whole or a
  // refused request are ignored.
  State add(const char* data, std::size_t length);
  State state() const { return m_state; }
  // Why the request is refused; empty while it is not.
  const std::string& problem() const { return m_strProblem; }
  // The whole request, less an "Expect" header (the service answers that
  // itself), once COMPLETE.
  std::string text() const { return m_strHead + m_strBody; }
  // The body, its chunks joined, once COMPLETE.
  const std::string& body() const { return m_bChunked ? m_strChunkData : m_strBody; }
  // The bytes kept so far.
  std::size_t heldBytes() const { return m_strHead.size() + m_strBody.size() + m_strChunkData.size(); }
  // True once, when the head asked for "100 Continue" and the body is
  // admitted but not all there.
  bool takeContinue();

private:
  State parse();
  State parseHead();
  State parseChunks();
  State refuse(State state, std::string problem);

  std::size_t m_uiMaxBodyBytes;
  State m_state = State::INCOMPLETE;
  std::string m_strProblem;
  std::string m_strHead;  // once the head is whole: as rebuilt
  std::string m_strBody;  // before: the bytes received
  bool m_bHeadDone = false;
  bool m_bChunked = false;
  std::size_t m_uiContentLength = 0;
  std::size_t m_uiNextChunk = 0;  // where the next chunk's size line starts in the body
  std::string m_strChunkData;     // the chunks' data so far
  bool m_bContinue = false;
};

}  // namespace Quorvel
