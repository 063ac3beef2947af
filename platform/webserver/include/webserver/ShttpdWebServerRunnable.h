// The embedded web server, over libmicrohttpd: a runnable that serves a
// document root and the URLs a program registers, one request at a time on
// the runnable's own thread. Alone it is the generic web server; a program
// adds its handlers and page functions by overriding configureShttpdCtx.
//
// Configuration file (named by the parameter getServerConfigFileParamName()),
// one `name = value` per line, blank lines and lines starting with "#"
// ignored; "${NAME}" in a value is the environment variable NAME (an unset
// one stays as written), as in the properties files:
//   documentRoot = ${QUORVEL_HOME}/www     (required, an existing folder)
//   port = 8080                           (required, 0 to 65535; 0 lets the
//                                          system choose, see getPort())
//   listenAddress = 127.0.0.1             (optional dotted IPv4 address;
//                                          every interface when absent)
//   requestTimeoutSec = 30                (optional, 1 to 3600: the time a
//                                          request may take from the
//                                          connection's opening or the
//                                          previous answer, and the time
//                                          to take its answer; the
//                                          connection is closed past it)
//   maxConnections = 1024                 (optional, 1 to 100000: the
//                                          connections held at once; a new
//                                          one past it closes the one that
//                                          has waited longest)
//
// The loop is epoll, so connections are not bound by FD_SETSIZE but by
// the process's open-file limit (see OS::raiseOpenFileLimit). An idle
// connection is closed after 10 s.
//
// Files are served from under the document root only: a path with a ".."
// segment, or one that resolves (through links) outside the root, is
// refused with 403; a folder is served through its "index.html".
//
// ".esp" pages (see addEspExtension) are files whose text is sent as it is,
// except for page-function tags:
//   <% Name("first argument", "second") %>
// calls the page function registered as Name with the list of argument
// texts and writes what it writes in place of the tag. Blanks are allowed
// around the name, the parentheses, the commas and the arguments; an
// argument is a double-quoted text in which a backslash takes the next
// character as it is (\" for a quote, \\ for a backslash); `Name()` passes
// no argument. A tag naming no registered function, or one that does not
// follow this form, writes nothing and is logged at ERROR; a "<%" without
// "%>" leaves the rest of the page as text (logged as well).
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include <quorvel/JRunnableImpl>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

#include <webserver/EspCallback.h>
#include <webserver/Shttpd.h>

namespace Quorvel {

class ShttpdWebServerRunnable : public JRunnableImpl, public ObjectWithLogger<LoggingIdLogger> {
public:
  explicit ShttpdWebServerRunnable(const char* name);
  ~ShttpdWebServerRunnable() override;

  ShttpdWebServerRunnable(const ShttpdWebServerRunnable&) = delete;
  ShttpdWebServerRunnable& operator=(const ShttpdWebServerRunnable&) = delete;

  // "quorvel.webserver.configFile": the parameter naming the configuration file.
  static const char* getServerConfigFileParamName();

  // Reads the configuration file the parameter names; false, logged at
  // ERROR, when the parameter is unset or the file is missing or wrong.
  // Only while the runnable is not running.
  bool configure(const TSHandle<ROConfiguration>& config);

  const char* getName() const override { return m_strName.c_str(); }
  const std::string& getDocumentRoot() const { return m_strDocumentRoot; }
  // The port listened on once set up (the system's choice for port 0);
  // -1 before and after.
  int getPort() const { return m_iPort; }

  // Files whose names end in `extension` (".esp") are expanded as pages.
  void addEspExtension(const char* extension);
  // Page function `name` for the pages; the server keeps it. Call both from
  // configureShttpdCtx (or before the runnable starts).
  void registerEspCallback(const char* name, std::unique_ptr<Shttpd::EspCallback> callback);

protected:
  // Called on the server's thread once the port is bound, before the first
  // request: register URLs with shttpd_register_url and page functions
  // here. False stops the server before it runs. The base adds nothing.
  virtual bool configureShttpdCtx(Shttpd::Context* ctx);

  // 0 after a requested stop, -1 when the server could not be set up.
  unsigned long run_i() override;

private:
  class Daemon;
  struct Exchange;

  // Fills the exchange's answer to its request.
  void answer(Exchange& exchange);
  void answerByHandler(Shttpd::UrlHandler handler, void* userData, Exchange& exchange);
  void answerByFile(Exchange& exchange);
  void answerByEspPage(int fd, Exchange& exchange);
  bool isEspPage(const std::string& path) const;

  std::string m_strName;
  bool m_bConfigured = false;
  std::string m_strDocumentRoot;
  std::string m_strListenAddress;
  int m_iConfiguredPort = 0;
  unsigned m_uiRequestTimeoutSec = 0;
  unsigned m_uiMaxConnections = 0;
  std::atomic<int> m_iPort{-1};
  Shttpd::Context* m_pContext = nullptr;  // while running
  std::set<std::string> m_espExtensions;
  std::unordered_map<std::string, std::unique_ptr<Shttpd::EspCallback>> m_espCallbacks;
};

}  // namespace Quorvel
