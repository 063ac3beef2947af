/*
 * Starts real web servers on the loopback address and checks them from outside with libcurl and
 * raw sockets. The fixture builds a document root and a settings file in a temporary folder. A
 * test may rewrite the settings, then hands run() a runnable, which is configured, started on its
 * own thread and waited for until it serves. After that port() gives the port to ask. Whole
 * requests go through fetch(), unfinished ones through SlowClient, and log captures show what the
 * server reported. The last tests configure a runnable without a thread, to check the settings and
 * their error messages.
 */
#include <webserver/ShttpdWebServerRunnable.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ace/Thread_Manager.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <quorvel/JThread>
#include <quorvel/OS>
#include <quorvel/ParameterHashMap>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/LoopbackSocket.h>
#include <quorvel-testing/TempDir.h>

#include "TaskTestSupport.h"

using Quorvel::ERROR;
using Quorvel::JThread;
using Quorvel::OS;
using Quorvel::ParameterHashMap;
using Quorvel::ROConfiguration;
using Quorvel::ShttpdWebServerRunnable;
using Quorvel::Task;
using Quorvel::TSHandle;
using Quorvel::Testing::connectToLoopback;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::StateWaiter;
using Quorvel::Testing::TempDir;
using Quorvel::Testing::waitUntilDoneWithinBound;

namespace {

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns, and a server can read it at once. An existing file is replaced.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The file need not exist: the path is only stored, so a test can also name an absent file and
// look at the error from configure().
TSHandle<ROConfiguration> configNaming(const std::string& configFile) {
  auto* parameters = new ParameterHashMap;
  parameters->setStringParameter(ShttpdWebServerRunnable::getServerConfigFileParamName(), configFile.c_str());
  return TSHandle<ROConfiguration>(parameters);
}

// `status` stays 0 when no answer came, so tests of dropped or refused connections look at `code`
// instead.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;
  std::string body;
};

// libcurl's write callback, for the body and for the header lines. It may be called many times in
// one transfer, so it appends. Returning anything but the full byte count would make libcurl abort
// the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// One request to the server, without following redirects; `post` sends a
// form body (or one of `postType`), `extra` adds request headers.
Reply fetch(int port, const std::string& path, const char* post = nullptr,
            const char* postType = "application/x-www-form-urlencoded", const std::vector<std::string>& extra = {}) {
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // sends "/../" as written
  // Bounds the whole transfer, so a server that does not answer gives an error code instead of
  // hanging the test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_slist* headers = nullptr;
  for (const std::string& header : extra) headers = curl_slist_append(headers, header.c_str());
  // The list is handed over once it is complete: here for a GET, below for a POST, where
  // Content-Type has still to be appended.
  if (!extra.empty() && post == nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (post != nullptr) {
    // This option makes the request a POST. libcurl takes the length up to the NUL and does not
    // copy the text, so `post` must stay valid until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    headers = curl_slist_append(headers, (std::string("Content-Type: ") + postType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // libcurl uses the list during the transfer without copying it, so it can be freed only after
  // curl_easy_perform().
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// A client that sends the start of a request, then a byte at a time when
// asked, and never ends it.
class SlowClient {
public:
  explicit SlowClient(int port) : m_iFd(connectToLoopback(port)) {
    // The X-Slow header has no line end and no blank line follows it, so the server is left
    // waiting for the rest of the request. The `- 1` below keeps the string's NUL from being sent.
    static const char s_start[] = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    m_bConnected = m_iFd >= 0 &&
                   send(m_iFd, s_start, sizeof s_start - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof s_start - 1);
  }
  ~SlowClient() {
    if (m_iFd >= 0) close(m_iFd);
  }
  // The destructor closes the descriptor, so a copy would close it twice.
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  bool connected() const { return m_bConnected; }
  // The result is ignored: once the server has closed the connection the send may fail, and
  // closedWithin() is what reports that. MSG_NOSIGNAL keeps such a send from raising SIGPIPE,
  // which would end the test program.
  void trickle() { send(m_iFd, "x", 1, MSG_NOSIGNAL); }
  // Whether the server ends the connection within `bound`, with no answer.
  bool closedWithin(std::chrono::milliseconds bound) {
    pollfd ready{m_iFd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1) return false;
    char byte = 0;
    // poll() also reports a closed connection as ready, so one read tells the cases apart: 0 is an
    // orderly close, -1 a reset, and 1 a byte of an answer, which gives false.
    return recv(m_iFd, &byte, 1, MSG_DONTWAIT) <= 0;
  }

private:
  int m_iFd;
  bool m_bConnected = false;
};

// Writes its arguments, separated by "+", in square brackets.
class JoinEsp : public Shttpd::EspCallback {
public:
  void operator()(const std::vector<std::string>& args, std::ostream& out) override {
    out << "[";
    // The plus shows where one argument ends even if an argument holds a comma: "a, b" and "c"
    // give [a, b+c].
    for (std::size_t i = 0; i < args.size(); ++i) out << (i != 0 ? "+" : "") << args[i];
    out << "]";
  }
};

// Writes how many arguments it got, so a tag with empty parentheses shows as 0 and not as one
// empty argument.
class CountEsp : public Shttpd::EspCallback {
public:
  void operator()(const std::vector<std::string>& args, std::ostream& out) override { out << args.size(); }
};

// A program's server: handlers and page functions of its own.
class TestServer : public ShttpdWebServerRunnable {
public:
  TestServer() : ShttpdWebServerRunnable("Test Web Server") {}

  // What configureShttpdCtx() saw in the context, kept so that a test can compare it with what the
  // runnable reports while it serves.
  std::string m_strSeenRoot;
  int m_iSeenPort = -1;

protected:
  bool configureShttpdCtx(Shttpd::Context* ctx) override {
    m_strSeenRoot = ctx->getDocumentRoot();
    // The settings ask for port 0, yet the test expects this value to equal the port being served,
    // so the port must be settled before this hook is called.
    m_iSeenPort = ctx->getPort();
    shttpd_register_url(ctx, "/egi/redirect.egi", redirect, this);
    shttpd_register_url(ctx, "/egi/vars.egi", echoVariables, nullptr);
    // Leaves `out` empty, for which the test expects a connection closed without a single byte.
    shttpd_register_url(
        ctx, "/egi/silent.egi", [](Shttpd::Arg*) {}, nullptr);
    shttpd_register_url(
        ctx, "/egi/headless.egi", [](Shttpd::Arg* arg) { arg->out = "no status line"; }, nullptr);
    shttpd_register_url(ctx, "/egi/large.egi", large, nullptr);
    addEspExtension(".esp");
    registerEspCallback("Join", std::make_unique<JoinEsp>());
    registerEspCallback("Count", std::make_unique<CountEsp>());
    return true;
  }

private:
  static void redirect(Shttpd::Arg* arg) {
    // A static handler has no object of its own; the `this` given at registration comes back as
    // user_data.
    auto* self = static_cast<TestServer*>(arg->user_data);
    arg->out = "HTTP/1.1 302 Found\r\nLocation: /scripts/" + std::string(self->getName()) + ".esp\r\n";
  }
  static void echoVariables(Shttpd::Arg* arg) {
    arg->out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    // Asks for fixed names in a fixed order, so the body does not depend on the order in the
    // request. A variable present without a value prints as "c=;", an absent one prints nothing.
    for (const char* name : {"a", "b", "c"}) {
      std::string value;
      if (shttpd_get_var(name, arg, value)) arg->out += std::string(name) + "=" + value + ";";
    }
  }
  // 3 MiB is likely more than one socket write takes, so the answer has to go out in several
  // pieces.
  static void large(Shttpd::Arg* arg) { arg->out = "HTTP/1.1 200 OK\r\n\r\n" + std::string(3 * 1024 * 1024, 'x'); }
};

// A page that takes longer than a short request deadline, as one whose
// SOAP service is slow does.
class SlowPageServer : public ShttpdWebServerRunnable {
public:
  SlowPageServer() : ShttpdWebServerRunnable("Slow Page Server") {}

protected:
  bool configureShttpdCtx(Shttpd::Context* ctx) override {
    shttpd_register_url(
        ctx, "/egi/slow.egi",
        [](Shttpd::Arg* arg) {
          // Half a second past the 1 s request deadline its test sets, and well within the 3 s
          // that fetch() allows.
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          arg->out = "HTTP/1.1 200 OK\r\n\r\nlate";
        },
        nullptr);
    return true;
  }
};

class WebServerTest : public ::testing::Test {
protected:
  WebServerTest() {
    mkdir(m_dir.file("www").c_str(), 0755);
    mkdir(m_dir.file("www/sub").c_str(), 0755);
    // Lies beside the document root, not in it. A test that finds "outside" in an answer has
    // caught the server leaving its root.
    writeFile(m_dir.file("secret.txt"), "outside");
    writeFile(root() + "/index.html", "<h1>home</h1>");
    writeFile(root() + "/sub/style.css", "p { }");
    // Three tags: one whose arguments hold a comma and escaped quotes, one without arguments and
    // with spaces around its parts, and one whose function is not registered.
    writeFile(root() + "/sub/page.esp",
              "<p><% Join(\"a, b\", \"say \\\"hi\\\"\") %>|<% Count ( ) %>|<% Nope(\"x\") %></p>");
    // A link inside the root that leads to the folder above it, so /out/secret.txt names the
    // outside file without any dots.
    symlink(m_dir.path().c_str(), (root() + "/out").c_str());
    writeConfig("");
  }
  // The server's thread must be done before the members it uses are destroyed. There is no thread
  // when a test was skipped before run(). A test may also have stopped the server itself, so
  // stop() can come a second time here, and its result is not looked at.
  ~WebServerTest() override {
    if (m_pThread) {
      m_pThread->stop();
      waitUntilDoneWithinBound(*m_pThread);
    }
  }

  std::string root() const { return m_dir.file("www"); }
  // The server's file, with more settings.
  void writeConfig(const std::string& more) {
    // Port 0 lets the system choose a free port, so test runs side by side do not collide.
    // Replaces the whole file, so a call counts only if it comes before run(), where configure()
    // reads it. Each line in `more` needs its own line end.
    writeFile(m_dir.file("server.conf"),
              "# test server\ndocumentRoot = " + root() + "\n\nlistenAddress = 127.0.0.1\nport = 0\n" + more);
  }

  // Configures the runnable, runs it on a thread and waits until it serves.
  void run(ShttpdWebServerRunnable* runnable) {
    m_pRunnable = runnable;
    m_pThread = std::make_unique<JThread>(runnable, m_threadManager);
    ASSERT_TRUE(runnable->configure(configNaming(m_dir.file("server.conf"))));
    Task::State current;
    // The observer is added before start(), so the change to the running state cannot be missed.
    m_pThread->addTaskStateObserver(&m_waiter, current);
    ASSERT_TRUE(m_pThread->start());
    ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE));
    ASSERT_GT(runnable->getPort(), 0);
  }
  int port() const { return m_pRunnable->getPort(); }

  // Members are destroyed in reverse order: the thread object goes first, while the observer, the
  // thread manager and the served folder still exist.
  TempDir m_dir;
  ACE_Thread_Manager m_threadManager;
  StateWaiter m_waiter;
  // The fixture never deletes it. Tests still read it after the server has stopped, so it must be
  // alive then too.
  ShttpdWebServerRunnable* m_pRunnable = nullptr;
  std::unique_ptr<JThread> m_pThread;
};

TEST_F(WebServerTest, TheGenericServerServesFilesOfTheDocumentRoot) {
  run(new ShttpdWebServerRunnable("Generic Web Server"));
  EXPECT_EQ(m_pRunnable->getDocumentRoot(), root());

  Reply css = fetch(port(), "/sub/style.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "p { }");
  EXPECT_NE(css.headers.find("Content-Type: text/css"), std::string::npos) << css.headers;

  // A folder's path is answered with its index.html.
  Reply home = fetch(port(), "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<h1>home</h1>");

  EXPECT_EQ(fetch(port(), "/missing.html").status, 404);
  // The third argument makes this a POST, which a plain file does not accept.
  EXPECT_EQ(fetch(port(), "/sub/style.css", "a=1").status, 405);
  // Without the extension declared, a page is a plain file.
  EXPECT_NE(fetch(port(), "/sub/page.esp").body.find("<% Join"), std::string::npos);
}

TEST_F(WebServerTest, NoPathLeavesTheDocumentRoot) {
  run(new ShttpdWebServerRunnable("Generic Web Server"));
  // The paths step out with plain dots, with encoded ones (%2e is a dot, in either case) and
  // through the link. The last one would end at a file inside the root and is refused all the
  // same.
  for (const char* path : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                           "/sub/%2E%2E/%2e%2e/secret.txt", "/out/secret.txt", "/sub/../index.html"}) {
    SCOPED_TRACE(path);
    const Reply reply = fetch(port(), path);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body.find("outside"), std::string::npos);
  }
}

// The value of a response header, empty without it.
std::string headerValue(const std::string& headers, const std::string& name) {
  // The line break in front makes the name match only at the start of a line, not inside another
  // header's name or value. The status line comes first, so the first header has a break before it
  // too.
  const std::size_t start = headers.find("\r\n" + name + ": ");
  if (start == std::string::npos) return "";
  // The 4 covers the two characters of the line break before the name and the colon and space
  // after it. For "ETag" found at 15, the value starts at 15 + 4 + 4 = 23.
  const std::size_t value = start + name.size() + 4;
  return headers.substr(value, headers.find("\r\n", value) - value);
}

// A client that has a file (the routing engine's conditional GET) is not
// sent it again while it is unchanged.
TEST_F(WebServerTest, FilesCarryValidatorsAndAnUnchangedOneIsNotSentAgain) {
  run(new ShttpdWebServerRunnable("Generic Web Server"));
  const Reply first = fetch(port(), "/sub/style.css");
  const std::string tag = headerValue(first.headers, "ETag");
  const std::string modified = headerValue(first.headers, "Last-Modified");
  ASSERT_EQ(tag.front(), '"') << first.headers;
  // An HTTP date has a fixed length: "Thu, 01 Jan 1970 00:00:00 GMT" is 29 characters.
  ASSERT_EQ(modified.size(), 29u) << first.headers;
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  // A tag matches anywhere in a list and also with the weak mark W/, and `*` matches whatever
  // version there is. A date that cannot be read is ignored, so the file is sent.
  const Case cases[] = {
      {{"If-None-Match: " + tag}, 304},
      {{"If-None-Match: \"other\", " + tag}, 304},
      {{"If-None-Match: W/" + tag}, 304},
      {{"If-None-Match: *"}, 304},
      {{"If-None-Match: \"other\""}, 200},
      {{"If-Modified-Since: " + modified}, 304},
      {{"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"}, 200},
      {{"If-Modified-Since: yesterday"}, 200},
      // The tag decides when there is one.
      {{"If-None-Match: \"other\"", "If-Modified-Since: " + modified}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front());
    const Reply reply = fetch(port(), "/sub/style.css", nullptr, nullptr, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.status == 304 ? "" : "p { }");
    EXPECT_EQ(headerValue(reply.headers, "ETag"), tag);
  }
  // A new version is sent whole, with its own tag.
  writeFile(root() + "/sub/style.css", "p { color: red }");
  // The rewrite may fall in the same second as the first version, and Last-Modified counts whole
  // seconds, so it is the tag that must tell the two apart.
  const Reply changed = fetch(port(), "/sub/style.css", nullptr, nullptr, {"If-None-Match: " + tag});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "p { color: red }");
  EXPECT_NE(headerValue(changed.headers, "ETag"), tag);
}

// The decoded path would end at the NUL and name another file.
TEST_F(WebServerTest, APathHoldingANulByteIsRefused) {
  run(new ShttpdWebServerRunnable("Generic Web Server"));
  for (const char* path : {"/index.html%00.esp", "/sub/style.css%00", "/%00"}) {
    SCOPED_TRACE(path);
    const Reply reply = fetch(port(), path);
    EXPECT_EQ(reply.status, 400);
    // Cut at its NUL, the first path would name the home page, whose text this looks for.
    EXPECT_EQ(reply.body.find("<h1>"), std::string::npos);
  }
}

TEST_F(WebServerTest, AHandlerWritesTheWholeAnswer) {
  auto* server = new TestServer;
  run(server);
  EXPECT_EQ(server->m_strSeenRoot, root());
  // Both sides are the port the system chose, not the 0 of the settings.
  EXPECT_EQ(server->m_iSeenPort, port());

  const Reply redirect = fetch(port(), "/egi/redirect.egi");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_NE(redirect.headers.find("Location: /scripts/Test Web Server.esp\r\n"), std::string::npos) << redirect.headers;
  EXPECT_EQ(redirect.body, "");

  const Reply large = fetch(port(), "/egi/large.egi");
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body.size(), 3u * 1024 * 1024);

  EXPECT_EQ(fetch(port(), "/egi/silent.egi").code, CURLE_GOT_NOTHING);
  // A body past the limit (1 MiB) reaches no handler.
  EXPECT_EQ(fetch(port(), "/egi/vars.egi", std::string(1024 * 1024 + 1, 'a').c_str()).status, 413);

  // Begins only now, so the capture holds what is logged from the headless request on.
  LogCapture capture("quorvel.webserver", ERROR);
  EXPECT_EQ(fetch(port(), "/egi/headless.egi").status, 500);
  EXPECT_TRUE(capture.contains(
      ERROR, "Test Web Server: the handler of /egi/headless.egi wrote an answer without a status line"));
}

TEST_F(WebServerTest, HandlersReadQueryAndFormVariables) {
  run(new TestServer);
  struct Case {
    const char* path;
    const char* post;
    const char* type;
    const char* expected;
  };
  // A plus is a space and %21 an exclamation mark, while broken escapes such as %zz and %4 stay as
  // written. The query wins over the body for the same name. A body counts only with the form
  // type, with or without a charset after it. Names are compared whole and by case, so neither aa
  // nor A answers for a.
  const Case cases[] = {
      {"/egi/vars.egi?a=1&b=x+y%21&c", nullptr, nullptr, "a=1;b=x y!;c=;"},
      {"/egi/vars.egi?b=%zz%4", nullptr, nullptr, "b=%zz%4;"},
      {"/egi/vars.egi", "a=%3C%26%3E&c=two+words", "application/x-www-form-urlencoded", "a=<&>;c=two words;"},
      {"/egi/vars.egi", "b=1", "application/x-www-form-urlencoded; charset=UTF-8", "b=1;"},
      {"/egi/vars.egi?a=query", "a=body&b=body", "application/x-www-form-urlencoded", "a=query;b=body;"},
      {"/egi/vars.egi", "a=1", "text/plain", ""},
      {"/egi/vars.egi?aa=1&A=2", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + (c.post != nullptr ? c.post : ""));
    const Reply reply = c.post != nullptr ? fetch(port(), c.path, c.post, c.type) : fetch(port(), c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.expected);
  }
}

TEST_F(WebServerTest, EspPagesCallTheirPageFunctions) {
  run(new TestServer);
  LogCapture capture("quorvel.webserver", ERROR);
  const Reply page = fetch(port(), "/sub/page.esp");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);
  // The unknown function costs only its own tag: the rest of the page is sent with status 200, and
  // the fault goes to the log.
  EXPECT_EQ(page.body, "<p>[a, b+say \"hi\"]|0|</p>");
  EXPECT_EQ(capture.messages(ERROR),
            std::vector<std::string>{"Test Web Server: page /sub/page.esp: unknown page function Nope"});
}

TEST_F(WebServerTest, StopsSoonAfterTerminate) {
  run(new TestServer);
  // Kept now, as getPort() gives -1 once the server has stopped.
  const int served = port();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_pThread->stop());
  ASSERT_TRUE(waitUntilDoneWithinBound(*m_pThread));
  // A poll lasts 100 ms; the bound stays under the connections' time-out
  // (10 s), which a stop must not wait for, with seconds to spare for a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
  EXPECT_EQ(m_pThread->getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(m_pRunnable->getPort(), -1);
  EXPECT_EQ(fetch(served, "/").code, CURLE_COULDNT_CONNECT);
}

// Past FD_SETSIZE (1,024) descriptors on each side of the loopback, and
// past the connection cap, a GET is answered while every slow client's
// request is still unfinished.
TEST_F(WebServerTest, AGetIsAnsweredBesideAFloodOfSlowClients) {
  const std::size_t floodSize = 1100;
  // Both ends of each connection are in this process, so a client takes two descriptors: 2 * 1100
  // + 200 = 2400, with 200 to spare for whatever else is open.
  if (OS::raiseOpenFileLimit() < 2 * floodSize + 200) GTEST_SKIP() << "the open-file limit is too low";
  run(new TestServer);
  // Holds the clients to the end of the test, as destroying one closes its socket and would free
  // its place on the server.
  std::vector<std::unique_ptr<SlowClient>> flood;
  for (std::size_t i = 0; i < floodSize; ++i) {
    flood.push_back(std::make_unique<SlowClient>(port()));
    ASSERT_TRUE(flood.back()->connected()) << i;
  }
  const Reply reply = fetch(port(), "/index.html");
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<h1>home</h1>");
  EXPECT_EQ(fetch(port(), "/egi/vars.egi?a=1").body, "a=1;");
}

// A request trickled a byte at a time keeps the idle timer from firing;
// its deadline ends it all the same, and no earlier.
TEST_F(WebServerTest, ARequestThatNeverEndsIsDroppedAtItsDeadline) {
  writeConfig("requestTimeoutSec = 1\n");
  run(new SlowPageServer);
  // Taken before the client connects, so the measured time cannot fall short of the server's own 1
  // s deadline.
  const auto opened = std::chrono::steady_clock::now();
  SlowClient slow(port());
  ASSERT_TRUE(slow.connected());
  bool closed = false;
  // Each round sends one byte and then waits up to 200 ms for the close, so the client is never
  // quiet for long. The loop gives up after about 8 s.
  while (!closed && std::chrono::steady_clock::now() - opened < std::chrono::seconds(8)) {
    slow.trickle();
    closed = slow.closedWithin(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(1));
  // The deadline bounds the client, not the server's own work: a page
  // slower than it is still sent.
  const Reply late = fetch(port(), "/egi/slow.egi");
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "late");
  EXPECT_EQ(fetch(port(), "/index.html").status, 200);
}

// At the cap a new client still gets in: the connection that has waited
// longest for its request makes room.
TEST_F(WebServerTest, AtTheConnectionCapTheOldestUnfinishedRequestMakesRoom) {
  writeConfig("maxConnections = 4\n");
  run(new ShttpdWebServerRunnable("Generic Web Server"));
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<SlowClient>(port()));
    ASSERT_TRUE(slow.back()->connected());
  }
  // The slow clients fill all 4 places, so this fifth connection is answered only if one of them
  // is dropped.
  EXPECT_EQ(fetch(port(), "/index.html").body, "<h1>home</h1>");
  EXPECT_TRUE(slow[0]->closedWithin(std::chrono::seconds(5)));
  // A bound of 0 looks at the present state without waiting: the other three are still open, so no
  // more than the first was dropped.
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(slow[i]->closedWithin(std::chrono::milliseconds(0))) << i;
}

// What the library says of a client's connection (here one that never
// ends its request) is the client's doing: it is logged under the peers'
// loggers, which raise no alarm, not under the server's own.
TEST_F(WebServerTest, TheLibrarysWordOnAClientsConnectionIsLoggedAsAPeers) {
  LogCapture server("quorvel.webserver", Quorvel::WARN);
  LogCapture peer("quorvel.peer", Quorvel::WARN);
  writeConfig("requestTimeoutSec = 1\n");
  run(new ShttpdWebServerRunnable("Generic Web Server"));
  {
    SlowClient stalled(port());
    // The client sends nothing more, so the server's 1 s deadline has to end it; 20 s leaves room
    // for a loaded machine.
    ASSERT_TRUE(stalled.closedWithin(std::chrono::seconds(20)));
  }
  // The client may see the close before the message is logged, so the test waits for the message
  // first.
  ASSERT_TRUE(peer.waitForCount(Quorvel::WARN, "Generic Web Server: ", 1));
  EXPECT_EQ(peer.events().front().logger, "quorvel.peer.web.Connection");
  EXPECT_EQ(fetch(port(), "/index.html").status, 200);
  EXPECT_EQ(server.messages(Quorvel::WARN), std::vector<std::string>{});
}

// As in the properties files, "${NAME}" is the environment variable NAME.
TEST(ShttpdWebServerRunnable, ConfigurationValuesNameEnvironmentVariables) {
  TempDir dir;
  mkdir(dir.file("www").c_str(), 0755);
  // Must be set before configure(), which puts the value in place; getDocumentRoot() gives the
  // expanded path without the server having run.
  setenv("QUORVEL_TEST_WEB_HOME", dir.path().c_str(), 1);
  writeFile(dir.file("server.conf"), "documentRoot = ${QUORVEL_TEST_WEB_HOME}/www\nport = 0\n");
  ShttpdWebServerRunnable runnable("Web");
  EXPECT_TRUE(runnable.configure(configNaming(dir.file("server.conf"))));
  EXPECT_EQ(runnable.getDocumentRoot(), dir.file("www"));
  unsetenv("QUORVEL_TEST_WEB_HOME");
}

TEST(ShttpdWebServerRunnable, ABrokenConfigurationFailsWithAClearError) {
  TempDir dir;
  const std::string conf = dir.file("server.conf");
  const std::string root = dir.path();
  struct Case {
    std::string text;  // of the file; none is written when it is "-"
    std::string error;
  };
  // A fault within a line is reported with its number, a fault of the settings as a whole without
  // one. `port = 8o` also lacks a documentRoot, yet only the line's error is expected, so a bad
  // line is reported ahead of missing settings. A variable that is not set stays in the value as
  // written.
  const Case cases[] = {
      {"-", "Web: cannot read the web server configuration file " + conf},
      {"documentRoot " + root + "\nport = 80\n", "Web: " + conf + " line 1: expected name = value"},
      {"documentRoot = " + root + "\nport = 70000\n",
       "Web: " + conf + " line 2: port must be a number from 0 to 65535"},
      {"port = 8o\n", "Web: " + conf + " line 1: port must be a number from 0 to 65535"},
      {"listenAddress = localhost\n", "Web: " + conf + " line 1: listenAddress must be an IPv4 address"},
      {"requestTimeoutSec = 0\n", "Web: " + conf + " line 1: requestTimeoutSec must be a number from 1 to 3600"},
      {"requestTimeoutSec = 2s\n", "Web: " + conf + " line 1: requestTimeoutSec must be a number from 1 to 3600"},
      {"maxConnections = -1\n", "Web: " + conf + " line 1: maxConnections must be a number from 1 to 100000"},
      {"maxConnections = 100001\n", "Web: " + conf + " line 1: maxConnections must be a number from 1 to 100000"},
      {"# note\ndocRoot = /\n", "Web: " + conf + " line 2: unknown setting docRoot"},
      {"port = 80\n", "Web: " + conf + ": documentRoot is missing"},
      {"documentRoot = " + conf + "\nport = 80\n", "Web: " + conf + ": documentRoot " + conf + " is not a folder"},
      {"documentRoot = " + root + "\n", "Web: " + conf + ": port is missing"},
      {"documentRoot = ${QUORVEL_TEST_UNSET_ROOT}/www\nport = 80\n",
       "Web: " + conf + ": documentRoot ${QUORVEL_TEST_UNSET_ROOT}/www is not a folder"},
      {"documentRoot = ${QUORVEL_TEST_UNCLOSED\nport = 80\n", "Web: " + conf + " line 1: a \"${\" has no \"}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Removes the file of the round before. In the first round there is nothing to remove, and the
    // failure does not matter.
    unlink(conf.c_str());
    if (c.text != "-") writeFile(conf, c.text);
    LogCapture capture("quorvel.webserver", ERROR);
    ShttpdWebServerRunnable runnable("Web");
    EXPECT_FALSE(runnable.configure(configNaming(conf)));
    // Comparing the whole list also shows that a fault is logged once and brings no further errors
    // with it.
    EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{c.error});
  }

  LogCapture capture("quorvel.webserver", ERROR);
  ShttpdWebServerRunnable runnable("Web");
  EXPECT_FALSE(runnable.configure(TSHandle<ROConfiguration>(new ParameterHashMap)));
  EXPECT_TRUE(capture.contains(ERROR, "Web: parameter quorvel.webserver.configFile is not set"));
  // After a failed configure() run() returns -1, as an unsigned value, instead of serving, so it
  // can be called here without a thread.
  EXPECT_EQ(runnable.run(), static_cast<unsigned long>(-1));
  EXPECT_TRUE(capture.contains(ERROR, "Web was not configured"));
}

}  // namespace
