#include <webserver/ShttpdWebServerRunnable.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <list>
#include <sstream>
#include <utility>
#include <vector>

#include <quorvel/AceCleanupLogger>

#include "EspPage.h"
#include "WebServerConfig.h"

QUORVEL_FILE_LOGGER(connectionLogger, "quorvel.peer.web.Connection")

namespace Quorvel {
namespace {

// How long the loop waits for network activity before it looks for a stop.
const int s_iPollMs = 100;
// An idle client is dropped after this long, so it cannot hold a connection.
const unsigned s_uiConnectionTimeoutSec = 10;
// Connections dropped within one round of the loop, which the library
// closes on its next: room for them past the cap.
const unsigned s_uiClosingRoom = 64;
const std::size_t s_uiMaxBodyBytes = 1024 * 1024;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* contentTypeOf(const std::string& path) {
  static const std::pair<const char*, const char*> s_types[] = {
      {".html", "text/html"}, {".htm", "text/html"},       {".css", "text/css"},  {".js", "text/javascript"},
      {".txt", "text/plain"}, {".xml", "application/xml"}, {".png", "image/png"}, {".gif", "image/gif"},
      {".jpg", "image/jpeg"}, {".ico", "image/x-icon"}};
  for (const auto& [extension, type] : s_types) {
    if (endsWith(path, extension)) return type;
  }
  return "application/octet-stream";
}

bool hasParentSegment(const std::string& path) {
  std::istringstream segments(path);
  std::string segment;
  while (std::getline(segments, segment, '/')) {
    if (segment == "..") return true;
  }
  return false;
}

// A time as HTTP writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  return std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts) != 0 ? text : "";
}

// An HTTP date in the form httpDate writes; -1 for any other text.
std::time_t parseHttpDate(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return end != nullptr && *end == '\0' ? timegm(&parts) : -1;
}

// The file's version: its inode, size and modification time, each in hex.
std::string entityTag(const struct stat& status) {
  char tag[96];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(status.st_ino),
                static_cast<unsigned long long>(status.st_size), static_cast<unsigned long long>(status.st_mtim.tv_sec),
                static_cast<unsigned long>(status.st_mtim.tv_nsec));
  return tag;
}

// Whether an If-None-Match list names the tag ("*" names any); a weak
// tag compares by its opaque part, as a GET may.
bool tagListed(const std::string& list, const std::string& tag) {
  std::istringstream entries(list);
  for (std::string entry; std::getline(entries, entry, ',');) {
    const std::size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    if (entry == "*" || entry == tag || entry == "W/" + tag) return true;
  }
  return false;
}

// The canonical path, or empty when it does not exist.
std::string canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  free(resolved);
  return result;
}

}  // namespace

// One request and its answer: what the handler, file or page decided.
struct ShttpdWebServerRunnable::Exchange {
  Shttpd::Arg arg;
  bool bStarted = false;
  bool bBodyTooLarge = false;
  bool bNulInPath = false;  // "%00": the decoded path would end there
  std::string strIfNoneMatch;
  std::string strIfModifiedSince;

  unsigned uiStatus = MHD_HTTP_OK;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int fd = -1;  // a file to send instead of the body, until a response takes it
  std::size_t uiFileSize = 0;
  bool bNoAnswer = false;  // close without a reply

  Exchange() = default;
  ~Exchange() {
    if (fd >= 0) close(fd);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void error(unsigned status, const char* text) {
    uiStatus = status;
    headers = {{"Content-Type", "text/plain"}};
    body = text;
  }
  // Reads the status line and headers a handler wrote before its body;
  // false when the answer does not start with a status line.
  bool parseHandlerAnswer(const std::string& out) {
    const std::size_t lineEnd = out.find("\r\n");
    const std::string statusLine = out.substr(0, lineEnd);
    unsigned status = 0;
    if (statusLine.compare(0, 5, "HTTP/") != 0 || std::sscanf(statusLine.c_str(), "HTTP/%*u.%*u %3u", &status) != 1 ||
        status < 100 || status > 999) {
      return false;
    }
    uiStatus = status;
    std::size_t at = lineEnd == std::string::npos ? out.size() : lineEnd + 2;
    while (at < out.size()) {
      std::size_t end = out.find("\r\n", at);
      if (end == std::string::npos) end = out.size();
      if (end == at) {
        body = out.substr(at + 2);
        break;
      }
      const std::string line = out.substr(at, end - at);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::size_t value = std::min(line.find_first_not_of(' ', colon + 1), line.size());
        headers.emplace_back(line.substr(0, colon), line.substr(value));
      }
      at = end + 2;
    }
    return true;
  }
};

// The libmicrohttpd daemon, driven from the runnable's thread: it calls
// back into the runnable for each request. Its loop is epoll, so a
// connection's descriptor may be past FD_SETSIZE. The library's time-out
// is an idle timer, which a client sending a byte now and then resets; so
// each connection also has a deadline of its own, and at the cap the
// connection that has waited longest makes room for a new one.
class ShttpdWebServerRunnable::Daemon {
public:
  Daemon(ShttpdWebServerRunnable& runnable, unsigned requestTimeoutSec, unsigned maxConnections)
      : m_runnable(runnable), m_requestTimeout(std::chrono::seconds(requestTimeoutSec)),
        m_uiMaxConnections(maxConnections) {}
  ~Daemon() {
    if (m_pDaemon != nullptr) MHD_stop_daemon(m_pDaemon);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Binds; the port listened on, or -1 (logged) when it cannot.
  int start(const std::string& address, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty()) inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // Without an internal thread: the runnable's thread serves in poll().
    // The library's own limit leaves room for the connections dropped and
    // not yet closed.
    m_pDaemon = MHD_start_daemon(
        MHD_USE_ERROR_LOG | MHD_USE_EPOLL, static_cast<uint16_t>(port), nullptr, nullptr, &Daemon::access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &Daemon::logLibraryError, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&where), MHD_OPTION_URI_LOG_CALLBACK, &Daemon::newExchange, this,
        MHD_OPTION_NOTIFY_COMPLETED, &Daemon::endExchange, this, MHD_OPTION_NOTIFY_CONNECTION,
        &Daemon::notifyConnection, this, MHD_OPTION_CONNECTION_TIMEOUT, s_uiConnectionTimeoutSec,
        MHD_OPTION_CONNECTION_LIMIT, m_uiMaxConnections + s_uiClosingRoom, MHD_OPTION_END);
    if (m_pDaemon == nullptr) {
      QUORVEL_ERROR(m_runnable.getLogger(), m_runnable.getName()
                                                << ": cannot listen on "
                                                << (address.empty() ? "every interface" : address) << " port " << port);
      return -1;
    }
    return MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }

  // Serves what arrives within the poll time, then drops the connections
  // past their deadline.
  void poll() {
    MHD_run_wait(m_pDaemon, s_iPollMs);
    const Clock::time_point now = Clock::now();
    while (!m_held.empty() && m_held.front().deadline <= now) drop(m_held.front(), "past its request deadline");
  }

private:
  using Clock = std::chrono::steady_clock;
  // A connection, in the order of its deadline.
  struct Client {
    MHD_Connection* connection;
    Clock::time_point deadline;
    std::list<Client>::iterator self;
    bool bDropped = false;
  };

  static void notifyConnection(void* self, MHD_Connection* connection, void** socketContext,
                               MHD_ConnectionNotificationCode code) {
    auto& daemon = *static_cast<Daemon*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      Client& client =
          daemon.m_held.emplace_back(Client{connection, Clock::now() + daemon.m_requestTimeout, {}, false});
      client.self = std::prev(daemon.m_held.end());
      *socketContext = &client;
      if (daemon.m_held.size() > daemon.m_uiMaxConnections) {
        daemon.drop(daemon.m_held.front(), "to make room for a new one");
      }
    } else if (*socketContext != nullptr) {
      auto* client = static_cast<Client*>(*socketContext);
      (client->bDropped ? daemon.m_dropped : daemon.m_held).erase(client->self);
      *socketContext = nullptr;
    }
  }

  // A new deadline: for the client to take its answer, or to send its
  // next request; the time the server took itself is not the client's.
  void renewDeadline(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* client = info != nullptr ? static_cast<Client*>(info->socket_context) : nullptr;
    if (client == nullptr || client->bDropped) return;
    client->deadline = Clock::now() + m_requestTimeout;
    m_held.splice(m_held.end(), m_held, client->self);
  }

  // Ends the connection at the socket; the library sees it closed and
  // frees it on its next round.
  void drop(Client& client, const char* why) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(client.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fd != nullptr) shutdown(fd->connect_fd, SHUT_RDWR);
    const MHD_ConnectionInfo* from = MHD_get_connection_info(client.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char address[INET_ADDRSTRLEN] = "?";
    if (from != nullptr && from->client_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(from->client_addr)->sin_addr, address, sizeof address);
    }
    QUORVEL_DEBUG(m_runnable.getLogger(),
                  m_runnable.getName() << ": dropped a connection from " << address << " " << why);
    client.bDropped = true;
    m_dropped.splice(m_dropped.end(), m_held, client.self);
  }

  static void* newExchange(void*, const char* uri, MHD_Connection*) {
    auto* exchange = new Exchange;
    const char* query = std::strchr(uri, '?');
    if (query != nullptr) exchange->arg.queryString = query + 1;
    const std::string path(uri, query != nullptr ? query : uri + std::strlen(uri));
    exchange->bNulInPath = strcasestr(path.c_str(), "%00") != nullptr;
    return exchange;
  }
  static void endExchange(void* self, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    static_cast<Daemon*>(self)->renewDeadline(connection);
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
  }
  // Once the daemon serves, what the library says is of a client's
  // connection (closed early, timed out, a request it cannot read): the
  // peer's doing, logged where it raises no alarm. A fault of the server's
  // own start is ours.
  static void logLibraryError(void* self, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    text[std::strcspn(text, "\n")] = '\0';
    const auto& daemon = *static_cast<Daemon*>(self);
    const auto& runnable = daemon.m_runnable;
    if (daemon.m_pDaemon != nullptr) {
      QUORVEL_WARN(connectionLogger(), runnable.getName() << ": " << text);
    } else {
      QUORVEL_WARN(runnable.getLogger(), runnable.getName() << ": " << text);
    }
  }

  static MHD_Result access(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char* uploadData, size_t* uploadSize, void** state) {
    auto& exchange = *static_cast<Exchange*>(*state);
    if (!exchange.bStarted) {
      exchange.bStarted = true;
      exchange.arg.method = method;
      exchange.arg.path = url;
      const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
      if (type != nullptr) exchange.arg.contentType = type;
      const char* tags = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
      if (tags != nullptr) exchange.strIfNoneMatch = tags;
      const char* since = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
      if (since != nullptr) exchange.strIfModifiedSince = since;
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      if (exchange.arg.body.size() + *uploadSize > s_uiMaxBodyBytes) {
        exchange.bBodyTooLarge = true;
      } else {
        exchange.arg.body.append(uploadData, *uploadSize);
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    auto& daemon = *static_cast<Daemon*>(self);
    daemon.m_runnable.answer(exchange);
    daemon.renewDeadline(connection);
    return reply(connection, exchange);
  }

  static MHD_Result reply(MHD_Connection* connection, Exchange& exchange) {
    if (exchange.bNoAnswer) return MHD_NO;
    MHD_Response* response = nullptr;
    if (exchange.fd >= 0) {
      response = MHD_create_response_from_fd(exchange.uiFileSize, exchange.fd);
      if (response != nullptr) exchange.fd = -1;
    } else {
      response = MHD_create_response_from_buffer(exchange.body.size(), exchange.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) return MHD_NO;
    for (const auto& [name, value] : exchange.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, exchange.uiStatus, response);
    MHD_destroy_response(response);
    return queued;
  }

  ShttpdWebServerRunnable& m_runnable;
  const Clock::duration m_requestTimeout;
  const unsigned m_uiMaxConnections;
  MHD_Daemon* m_pDaemon = nullptr;
  std::list<Client> m_held;     // earliest deadline first
  std::list<Client> m_dropped;  // until the library closes them
};

ShttpdWebServerRunnable::ShttpdWebServerRunnable(const char* name)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.webserver.ShttpdWebServerRunnable")),
      m_strName(name) {}

ShttpdWebServerRunnable::~ShttpdWebServerRunnable() = default;

const char* ShttpdWebServerRunnable::getServerConfigFileParamName() { return "quorvel.webserver.configFile"; }

bool ShttpdWebServerRunnable::configure(const TSHandle<ROConfiguration>& config) {
  std::string path;
  if (config.isNull() || !config->getStringParameter(getServerConfigFileParamName(), path)) {
    QUORVEL_ERROR(getLogger(), m_strName << ": parameter " << getServerConfigFileParamName() << " is not set");
    return false;
  }
  WebServerConfig file;
  std::string error;
  if (!file.load(path, error)) {
    QUORVEL_ERROR(getLogger(), m_strName << ": " << error);
    return false;
  }
  m_strDocumentRoot = file.documentRoot;
  m_strListenAddress = file.listenAddress;
  m_iConfiguredPort = file.port;
  m_uiRequestTimeoutSec = file.requestTimeoutSec;
  m_uiMaxConnections = file.maxConnections;
  m_bConfigured = true;
  QUORVEL_DEBUG(getLogger(), m_strName << " configured from " << path << ": document root " << m_strDocumentRoot
                                       << ", port " << m_iConfiguredPort << ", requests within "
                                       << m_uiRequestTimeoutSec << " s, at most " << m_uiMaxConnections
                                       << " connections");
  return true;
}

void ShttpdWebServerRunnable::addEspExtension(const char* extension) { m_espExtensions.insert(extension); }

void ShttpdWebServerRunnable::registerEspCallback(const char* name, std::unique_ptr<Shttpd::EspCallback> callback) {
  m_espCallbacks[name] = std::move(callback);
}

bool ShttpdWebServerRunnable::configureShttpdCtx(Shttpd::Context*) { return true; }

unsigned long ShttpdWebServerRunnable::run_i() {
  if (!m_bConfigured) {
    QUORVEL_ERROR(getLogger(), m_strName << " was not configured");
    return static_cast<unsigned long>(-1);
  }
  Daemon daemon(*this, m_uiRequestTimeoutSec, m_uiMaxConnections);
  const int port = daemon.start(m_strListenAddress, m_iConfiguredPort);
  if (port < 0) return static_cast<unsigned long>(-1);
  Shttpd::Context ctx(m_strDocumentRoot, port);
  if (!configureShttpdCtx(&ctx)) {
    QUORVEL_ERROR(getLogger(), m_strName << ": the server's set-up failed");
    return static_cast<unsigned long>(-1);
  }
  m_pContext = &ctx;
  m_iPort = port;
  runnableRunning();
  QUORVEL_INFO(getLogger(), m_strName << " serving " << m_strDocumentRoot << " on port " << port);
  while (!terminationRequested()) daemon.poll();
  m_iPort = -1;
  m_pContext = nullptr;
  return 0;
}

void ShttpdWebServerRunnable::answer(Exchange& exchange) {
  Shttpd::UrlHandler handler = nullptr;
  void* userData = nullptr;
  if (exchange.bBodyTooLarge) {
    exchange.error(MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large");
  } else if (exchange.bNulInPath) {
    QUORVEL_INFO(getLogger(), m_strName << ": refused a path holding a NUL byte");
    exchange.error(MHD_HTTP_BAD_REQUEST, "Bad request: the path holds a NUL byte");
  } else if (m_pContext->findUrl(exchange.arg.path, handler, userData)) {
    answerByHandler(handler, userData, exchange);
  } else if (exchange.arg.method != "GET" && exchange.arg.method != "HEAD") {
    exchange.error(MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
  } else {
    answerByFile(exchange);
  }
  QUORVEL_DEBUG(getLogger(), exchange.arg.method << " " << exchange.arg.path << " : "
                                                 << (exchange.bNoAnswer ? 0 : exchange.uiStatus));
}

void ShttpdWebServerRunnable::answerByHandler(Shttpd::UrlHandler handler, void* userData, Exchange& exchange) {
  exchange.arg.user_data = userData;
  handler(&exchange.arg);
  if (exchange.arg.out.empty()) {
    exchange.bNoAnswer = true;
  } else if (!exchange.parseHandlerAnswer(exchange.arg.out)) {
    QUORVEL_ERROR(getLogger(),
                  m_strName << ": the handler of " << exchange.arg.path << " wrote an answer without a status line");
    exchange.error(MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal server error");
  }
}

void ShttpdWebServerRunnable::answerByFile(Exchange& exchange) {
  const std::string& path = exchange.arg.path;
  if (path.empty() || path[0] != '/' || hasParentSegment(path)) {
    QUORVEL_WARN(getLogger(), m_strName << ": refused path " << path);
    exchange.error(MHD_HTTP_FORBIDDEN, "Forbidden");
    return;
  }
  std::string file = m_strDocumentRoot + path;
  struct stat status {};
  if (stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) file += "/index.html";
  const std::string resolved = canonical(file);
  const std::string root = canonical(m_strDocumentRoot);
  if (resolved.empty()) {
    exchange.error(MHD_HTTP_NOT_FOUND, "Not found");
    return;
  }
  if (root.empty() || resolved.compare(0, root.size() + 1, root + "/") != 0) {
    QUORVEL_WARN(getLogger(), m_strName << ": refused path " << path << " outside the document root");
    exchange.error(MHD_HTTP_FORBIDDEN, "Forbidden");
    return;
  }
  const int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (fd >= 0) close(fd);
    exchange.error(MHD_HTTP_NOT_FOUND, "Not found");
    return;
  }
  if (isEspPage(resolved)) {
    answerByEspPage(fd, exchange);
    close(fd);
    return;
  }
  // Validators, so that a client that has the file asks for it without
  // getting it again.
  const std::string tag = entityTag(status);
  const std::string modified = httpDate(status.st_mtim.tv_sec);
  exchange.headers = {{"Content-Type", contentTypeOf(resolved)}, {"ETag", tag}, {"Last-Modified", modified}};
  const std::time_t since = parseHttpDate(exchange.strIfModifiedSince);
  const bool unchanged = !exchange.strIfNoneMatch.empty() ? tagListed(exchange.strIfNoneMatch, tag)
                                                          : since != -1 && status.st_mtim.tv_sec <= since;
  if (unchanged) {
    close(fd);
    exchange.uiStatus = MHD_HTTP_NOT_MODIFIED;
    exchange.headers.erase(exchange.headers.begin());
    return;
  }
  exchange.fd = fd;
  exchange.uiFileSize = static_cast<std::size_t>(status.st_size);
}

void ShttpdWebServerRunnable::answerByEspPage(int fd, Exchange& exchange) {
  std::string page;
  char chunk[8192];
  for (ssize_t got = read(fd, chunk, sizeof chunk); got > 0; got = read(fd, chunk, sizeof chunk)) {
    page.append(chunk, static_cast<std::size_t>(got));
  }
  std::ostringstream out;
  std::vector<std::string> faults;
  expandEspPage(page, m_espCallbacks, out, faults);
  for (const std::string& fault : faults) {
    QUORVEL_ERROR(getLogger(), m_strName << ": page " << exchange.arg.path << ": " << fault);
  }
  exchange.body = out.str();
  exchange.headers = {{"Content-Type", "text/html"}};
}

bool ShttpdWebServerRunnable::isEspPage(const std::string& path) const {
  for (const std::string& extension : m_espExtensions) {
    if (endsWith(path, extension)) return true;
  }
  return false;
}

}  // namespace Quorvel
