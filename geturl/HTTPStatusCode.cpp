#include "HTTPStatusCode.h"

#include <algorithm>
#include <iterator>

namespace Quorvel {
namespace {

const char* const s_unknown = "Error: Unknown category";

struct ReasonPhrase {
  int code;
  const char* text;
};

// The status codes of HTTP/1.1, sorted by code.
constexpr ReasonPhrase s_reasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "(Unused)"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

std::ostream& HTTPStatusCode::Category::write(std::ostream& os) const {
  switch (m_iClassNumber) {
    case 1: return os << "Informational";
    case 2: return os << "Successful";
    case 3: return os << "Redirection";
    case 4: return os << "Client Error";
    case 5: return os << "Server Error";
    default: return os << s_unknown;
  }
}

std::ostream& HTTPStatusCode::Definition::write(std::ostream& os) const {
  const auto* const end = std::end(s_reasonPhrases);
  const auto* const found = std::lower_bound(std::begin(s_reasonPhrases), end, m_iCode,
                                             [](const ReasonPhrase& entry, int code) { return entry.code < code; });
  return os << m_iCode << " - " << (found != end && found->code == m_iCode ? found->text : s_unknown);
}

std::ostream& HTTPStatusCode::write(std::ostream& os) const {
  return os << m_category << " status code, " << m_definition;
}

}  // namespace Quorvel
