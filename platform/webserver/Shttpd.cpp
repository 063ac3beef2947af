/*
 * Keeps the table of URL handlers and looks up form variables for them. shttpd_get_var searches
 * the query string first and then, for a POST with a form body, the body; both go through
 * findFormVariable.
 */
#include <webserver/Shttpd.h>

#include <strings.h>

#include <algorithm>
#include <string_view>

#include <quorvel/URL>

namespace Shttpd {
namespace {

std::string formDecode(std::string_view text) {
  std::string decoded;
  Quorvel::URL::decode(std::string(text), decoded);
  return decoded;
}

// Looks `name` up among the "name=value" pairs separated by "&".
bool findFormVariable(std::string_view pairs, const char* name, std::string& value) {
  // Each round takes one pair off the front: "a=1&b=2" gives "a=1" and leaves "b=2".
  while (!pairs.empty()) {
    const std::size_t end = pairs.find('&');
    const std::string_view pair = pairs.substr(0, end);
    pairs = end == std::string_view::npos ? std::string_view() : pairs.substr(end + 1);
    const std::size_t equals = pair.find('=');
    // Names are decoded before the comparison, and the first match wins over later duplicates.
    if (formDecode(pair.substr(0, equals)) != name) continue;
    // A name without "=" counts as found, with an empty value.
    value = equals == std::string_view::npos ? std::string() : formDecode(pair.substr(equals + 1));
    return true;
  }
  return false;
}

bool isFormBody(const std::string& contentType) {
  // Parameters such as "; charset=UTF-8" may follow the media type.
  const std::string_view type(contentType.data(), std::min(contentType.find(';'), contentType.size()));
  static const std::string_view s_formType = "application/x-www-form-urlencoded";
  // The lengths are compared first because strncasecmp alone would accept a mere prefix of the
  // form type.
  return type.size() == s_formType.size() && strncasecmp(type.data(), s_formType.data(), type.size()) == 0;
}

}  // namespace

void Context::registerUrl(const std::string& path, UrlHandler handler, void* userData) {
  // Registering a path again replaces its earlier handler and user data.
  m_urls[path] = Registration{handler, userData};
}

bool Context::findUrl(const std::string& path, UrlHandler& handler, void*& userData) const {
  const auto found = m_urls.find(path);
  // Only an exact path matches, and both outputs stay untouched when none does.
  if (found == m_urls.end()) return false;
  handler = found->second.handler;
  userData = found->second.userData;
  return true;
}

void shttpd_register_url(Context* ctx, const char* url, UrlHandler handler, void* userData) {
  ctx->registerUrl(url, handler, userData);
}

bool shttpd_get_var(const char* name, const Arg* arg, std::string& value) {
  if (findFormVariable(arg->queryString, name, value)) return true;
  return arg->method == "POST" && isFormBody(arg->contentType) && findFormVariable(arg->body, name, value);
}

}  // namespace Shttpd
