// The embedded web server's interface for programs that add pages to it:
// the server context handed to ShttpdWebServerRunnable::configureShttpdCtx,
// URL handlers registered on it, and the request argument a handler reads
// its variables from and writes its answer into.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace Shttpd {

// One request as a URL handler sees it.
struct Arg {
  std::string method;       // "GET", "POST", ...
  std::string path;         // decoded, without the query string
  std::string queryString;  // as received, without the "?"
  std::string contentType;  // of the body, empty without one
  std::string body;         // the whole request body
  // The whole answer: status line, headers, an empty line and the body,
  // each line ended by "\r\n"; for example
  // "HTTP/1.1 302 Found\r\nLocation: /index.html\r\n". The server sets the
  // body's length itself. An empty answer closes the connection without a
  // reply.
  std::string out;
  void* user_data = nullptr;  // as registered with the URL
};

using UrlHandler = void (*)(Arg* arg);

// The server being set up: its document root and listening port, and the
// URLs the program answers itself.
class Context {
public:
  Context(std::string documentRoot, int port) : m_strDocumentRoot(std::move(documentRoot)), m_iPort(port) {}

  const std::string& getDocumentRoot() const { return m_strDocumentRoot; }
  // The port listened on; the one the system chose when configured as 0.
  int getPort() const { return m_iPort; }

  void registerUrl(const std::string& path, UrlHandler handler, void* userData);
  // The handler of exactly that path (no prefix match); false without one.
  bool findUrl(const std::string& path, UrlHandler& handler, void*& userData) const;

private:
  struct Registration {
    UrlHandler handler;
    void* userData;
  };
  std::string m_strDocumentRoot;
  int m_iPort;
  std::map<std::string, Registration> m_urls;
};

// Answers requests for `url` (a path such as "/egi/reset.egi") with
// `handler`, which receives `userData` in its argument; a later
// registration of the same URL replaces the earlier one.
void shttpd_register_url(Context* ctx, const char* url, UrlHandler handler, void* userData);

// The value of the request variable `name`, decoded ("+" and "%XX"), from
// the query string or, for a form POST (application/x-www-form-urlencoded),
// from the body; the query string is searched first and the first
// occurrence wins. False when the request has no such variable; a variable
// without "=" has the empty value.
bool shttpd_get_var(const char* name, const Arg* arg, std::string& value);

}  // namespace Shttpd
