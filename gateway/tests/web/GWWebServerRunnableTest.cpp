/*
 * Runs the gateway's web server against a scripted management service and drives it over HTTP, as
 * a browser would. A form post becomes a command to the service and ends in a redirect or a result
 * page; page functions fetch values from the service and expand into the HTML. The tests compare
 * three things: the answer, the commands the service received, and the log of the server or the
 * service. Log captures are set up before the request they observe, since they see what is logged
 * from then on.
 */
#include "GWWebServerRunnable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <net/HostInfo.h>

#include <quorvel-testing/CapturingAppender.h>

#include "WebPagesTestSupport.h"
#include "quorvel-testing/ChildProcess.h"

using Quorvel::DEBUG;
using Quorvel::ERROR;
using Quorvel::INFO;
using Quorvel::ParameterHashMap;
using Quorvel::ParameterValue;
using Quorvel::Testing::CommandAnswer;
using Quorvel::Testing::CommandScript;
using Quorvel::Testing::fetchPage;
using Quorvel::Testing::gatewayOMs;
using Quorvel::Testing::kChannelStatusOM;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::Page;
using Quorvel::Testing::readFile;
using Quorvel::Testing::resultPage;
using Quorvel::Testing::unusedPort;
using Quorvel::Testing::validateRules;
using Quorvel::Testing::WebPagesRun;
using Quorvel::Testing::WebPagesTest;

namespace {

// The captures listen on this name for the errors and debug texts of the page handlers.
const char* const kPagesLogger = "quorvel.gw.GWWebServerRunnable";
const char* const kRules =
    "<routing_rules><rule name='r' outbound_interface='pstn'><out_leg name='o'/></rule></routing_rules>";
// The table of the sample channel-status OM.
const char* const kChannelTable =
    "<tr><td>&nbsp;</td><td>01</td><td>02</td><td>03</td></tr>"
    "<tr><td>&nbsp;B1&nbsp;</td><td class=\"Status_I\" title=\"IDLE\">I</td>"
    "<td class=\"Status_C\" title=\"CONNECTED\">C</td><td class=\"Status_I\" title=\"IDLE*\">*</td></tr>"
    "<tr><td>&nbsp;B2&nbsp;</td><td></td><td class=\"Status_D\" title=\"DIALING\">D</td><td></td></tr>";
// Every page function, each way it can be called, separated by "|".
const char* const kFunctionsPage =
    "<% QuorvelGetOM(\"quorvel.om.OAMManager.hostname\") %>|<% QuorvelGetOM(\"quorvel.om.gw.RoutingRules\") %>|"
    "<% QuorvelGetOM(\"quorvel.om.gw.RoutingRulesUrl\") %>|<% QuorvelGetOM(\"quorvel.om.none\") %>|"
    "<% QuorvelGetOM() %>|<% QuorvelGetOM(\"a\", \"b\") %>|"
    "<% QuorvelGetChannelStatus() %>|<% QuorvelGetChannelStatus(\"x\") %>";

// Expected texts contain the name of the machine the tests run on, so it is asked for at run time.
std::string hostname() {
  std::string name;
  Net::getHostname(name);
  return name;
}

// 18 is the length of "HTTP/1.1 302 Found". The line breaks on both sides of Location make the
// match cover a complete header line, so a longer target or another header ending in the same word
// does not pass.
bool redirectsToStatusPage(const Page& page) {
  return page.exitCode == 0 && page.headers.compare(0, 18, "HTTP/1.1 302 Found") == 0 &&
         page.headers.find("\r\nLocation: /scripts/traffic_view.esp\r\n") != std::string::npos;
}

TEST_F(WebPagesTest, AlarmResetSendsTheCommandAndRedirectsToTheStatusPage) {
  ASSERT_NO_FATAL_FAILURE(serve());
  LogCapture manager("quorvel.oam.manager", INFO);
  // The field's content is of no interest: giving a form makes the request a POST, and the same
  // path without one is answered with 405.
  EXPECT_TRUE(redirectsToStatusPage(fetchPage(port(), "/egi/reset-alarm-state.egi", {"x=1"})));
  EXPECT_TRUE(manager.contains(INFO, "Reset alarm state"));
}

// A link, a prefetch or a crawler acts on nothing: every form takes a POST
// only, and a POST that is not the form gets a short answer, not an alarm.
TEST_F(WebPagesTest, FormsTakeTheirPostOnly) {
  ASSERT_NO_FATAL_FAILURE(serve());
  LogCapture pages(kPagesLogger, INFO);
  LogCapture manager("quorvel.oam.manager", INFO);
  // Two of the paths carry in their query what would otherwise start an operation, which shows
  // that the method is looked at before the variables.
  for (const char* path : {"/egi/reset-alarm-state.egi", "/egi/pstn-channel.egi?Quiesce",
                           "/egi/pstn-channel-op-quiesce.egi", "/egi/routing-rules-edit.egi?buttonClicked=Validate"}) {
    SCOPED_TRACE(path);
    const Page page = fetchPage(port(), path);
    EXPECT_EQ(page.headers.compare(0, 31, "HTTP/1.1 405 Method Not Allowed"), 0) << page.headers;
    EXPECT_NE(page.headers.find("\r\nAllow: POST\r\n"), std::string::npos) << page.headers;
  }
  // The multipart case holds both fields and still counts as incomplete: the fields are expected
  // in the URL-encoded form.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } incomplete[] = {
      {"no button", {"--data-urlencode", std::string("szRoutingrules=") + kRules}},
      {"no rules", {"--data-urlencode", "buttonClicked=Validate"}},
      {"multipart", {"--form-string", std::string("szRoutingrules=") + kRules, "--form-string", "buttonClicked=Validate"}},
  };
  for (const auto& c : incomplete) {
    SCOPED_TRACE(c.name);
    // Calls curl directly because the cases need their own way of encoding the body. -i puts the
    // headers into the output that is searched below, and the time limit keeps a hanging server
    // from blocking the test.
    std::vector<std::string> arguments = {"-s", "-i", "--max-time", "20"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back("http://127.0.0.1:" + std::to_string(port()) + "/egi/routing-rules-edit.egi");
    const std::string answer = Quorvel::Testing::runProgram("/usr/bin/curl", arguments).output;
    // After a "100 Continue" when the client asked for one.
    EXPECT_NE(answer.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("The form needs the fields szRoutingrules and buttonClicked"), std::string::npos) << answer;
  }
  // Refused requests must stop before the service: no command arrived, and no alarm was reset.
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(manager.contains(INFO, "Reset alarm state"));
  // Refusals are logged at INFO, so stray requests raise no warnings.
  EXPECT_TRUE(pages.messages(Quorvel::WARN).empty());
  EXPECT_TRUE(pages.contains(INFO, "Refused a GET of the form /egi/reset-alarm-state.egi"));
}

TEST_F(WebPagesTest, ChannelOperationsFollowTheQuiesceVariableWhateverTheUrl) {
  ASSERT_NO_FATAL_FAILURE(serve());
  struct Case {
    const char* path;
    std::vector<std::string> form;
    const char* command;
  };
  // What counts is whether a variable named Quiesce exists, in the body or in the query. An empty
  // value or none is enough to quiesce, and without it the command is in-service, even on the path
  // that has quiesce in its name.
  const Case cases[] = {
      {"/egi/pstn-channel.egi", {"Quiesce=Quiesce channels"}, "pstn-channel-op quiesce"},
      {"/egi/pstn-channel.egi", {"x="}, "pstn-channel-op in-service"},
      {"/egi/pstn-channel-op-quiesce.egi", {"InService=Return channels to service"}, "pstn-channel-op in-service"},
      {"/egi/pstn-channel-op-quiesce.egi", {"x="}, "pstn-channel-op in-service"},
      {"/egi/pstn-channel-op-in-service.egi", {"Quiesce="}, "pstn-channel-op quiesce"},
      {"/egi/pstn-channel-op-in-service.egi?Quiesce", {"x="}, "pstn-channel-op quiesce"},
  };
  // commands() keeps the whole history, so the expected list grows by one entry a round. Comparing
  // all of it shows that a form sends exactly one command, and that it has arrived by the time the
  // redirect is back.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (" " + c.form[0]));
    EXPECT_TRUE(redirectsToStatusPage(fetchPage(port(), c.path, c.form)));
    expected.emplace_back(c.command);
    EXPECT_EQ(commands(), expected);
  }
}

TEST_F(WebPagesTest, FailedCommandsAreLoggedAndTheFormsStillRedirect) {
  // The service answers here but reports a failure; its own text is what ends up in the log.
  ASSERT_NO_FATAL_FAILURE(startOAM({}, {{"pstn-channel-op", [](const std::vector<std::string>&) {
                                           return CommandAnswer{false, "no channel matched"};
                                         }}}));
  ASSERT_NO_FATAL_FAILURE(startPages(m_pOAM->port()));
  LogCapture pages(kPagesLogger, ERROR);
  EXPECT_TRUE(redirectsToStatusPage(fetchPage(port(), "/egi/pstn-channel.egi", {"Quiesce=1"})));
  EXPECT_EQ(pages.messages(ERROR), std::vector<std::string>{"no channel matched"});

  // Takes the service away while the server keeps the port it was started with, so the calls
  // themselves now fail. Clearing the capture leaves the two new errors to be compared alone.
  m_pOAM.reset();
  pages.clear();
  EXPECT_TRUE(redirectsToStatusPage(fetchPage(port(), "/egi/reset-alarm-state.egi", {"x="})));
  EXPECT_TRUE(redirectsToStatusPage(fetchPage(port(), "/egi/pstn-channel.egi", {"Quiesce=1"})));
  EXPECT_EQ(pages.messages(ERROR),
            (std::vector<std::string>{"SoapOAM__executeCommand failed", "SoapOAM__executeCommand failed"}));
}

TEST_F(WebPagesTest, TheRulesFormValidatesWithoutWriting) {
  ASSERT_NO_FATAL_FAILURE(serve());
  LogCapture pages(kPagesLogger, ERROR);
  struct Case {
    std::vector<std::string> form;
    std::string pre;  // of the result page
    std::string title;
  };
  // Long enough to show that neither the form field nor the echoed text is cut short.
  const std::string longText(30000, 'x');
  // The rules come back inside a PRE, so angle brackets, ampersands and quotes must be escaped.
  // The fourth case presses Commit with invalid rules: the validation still comes first and
  // nothing is saved. An unknown button gives an internal error with an empty title.
  const Case cases[] = {
      {{std::string("szRoutingrules=") + kRules, "buttonClicked=Validate"},
       "<PRE>Validation result: XML file is valid. \nrules checked</PRE>", "Validation result"},
      {{"szRoutingrules=<routing_rule> & more", "buttonClicked=Validate"},
       "<PRE>Validation result: XML file is not valid. \nParse error at: &lt;routing_rule&gt; &amp; more</PRE>",
       "Validation result"},
      {{"szRoutingrules=" + longText, "buttonClicked=Validate"},
       "<PRE>Validation result: XML file is not valid. \nParse error at: " + longText + "</PRE>", "Validation result"},
      {{"szRoutingrules=\"quoted\"", "buttonClicked=Commit"},
       "<PRE>Validation result: XML file is not valid. File NOT committed!\nParse error at: &quot;quoted&quot;</PRE>",
       "Commit result"},
      {{std::string("szRoutingrules=") + kRules, "buttonClicked=Delete"},
       "<PRE>Internal error: unknown button pressed!</PRE>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.back().substr(0, 60));
    const Page page = fetchPage(port(), "/egi/routing-rules-edit.egi", c.form);
    EXPECT_EQ(page.exitCode, 0);
    EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(page.body, resultPage(c.pre, c.title));
  }
  // The folder is not made by the server either, so its absence proves that no form tried to save.
  EXPECT_FALSE(std::filesystem::exists(m_web.root() + "/rules"));
  // rfind with position 0 is a prefix test. A reload command would fail it, so rejected rules do
  // not make the engine read its file again.
  for (const std::string& command : commands()) EXPECT_EQ(command.rfind("validate-routingrules ", 0), 0u) << command;
  // Invalid rules are a normal answer and leave no error in the log; the unknown button is the one
  // entry.
  EXPECT_EQ(pages.messages(ERROR),
            std::vector<std::string>{"GWWebServerRunnable::routingRulesEdit Unknown button pressed: Delete !"});
}

TEST_F(WebPagesTest, TheResultPageAloneShowsTheOriginalFile) {
  ASSERT_NO_FATAL_FAILURE(serve());
  // Asked for directly, without a form before it, the page has no result to show and falls back on
  // this fixed text.
  const Page page = fetchPage(port(), "/routing-rules-result.html");
  EXPECT_EQ(page.headers.compare(0, 15, "HTTP/1.1 200 OK"), 0) << page.headers;
  EXPECT_EQ(page.body, resultPage("<PRE>Original file</PRE>"));
}

TEST_F(WebPagesTest, ACommitReplacesTheRulesFileThenReloadsTheRules) {
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::string folder = m_web.root() + "/rules";
  // The folder has to exist beforehand: a commit into a missing one ends in "file could not be
  // opened", as the URL table below shows.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string rulesPath = "/rules/routing-rules.xml";
  // The second text is shorter than the first, so remains of the old file would show at its end.
  for (const std::string& rules : {std::string(kRules), std::string("<routing_rules/>")}) {
    SCOPED_TRACE(rules);
    const Page page =
        fetchPage(port(), "/egi/routing-rules-edit.egi", {"szRoutingrules=" + rules, "buttonClicked=Commit"});
    EXPECT_EQ(page.body, resultPage("<PRE>Validation result: XML file is valid. File committed!\nrules checked</PRE>",
                                    "Commit result"));
    EXPECT_EQ(readFile(m_web.root() + rulesPath), rules);
    EXPECT_EQ(fetchPage(port(), rulesPath).body, rules) << "served as the engine would fetch it";
    const std::vector<std::string> sent = commands();
    // Guards the subtraction from end() below, which would be undefined with fewer than two
    // commands.
    ASSERT_GE(sent.size(), 2u);
    // The history grows with each round, so the last two entries are taken. Their order matters:
    // the rules are validated before the file is replaced, and the reload comes after, when the
    // engine can fetch the new text.
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"validate-routingrules " + rules, "parse-routingrules"}));
  }
  // No temporary file stays beside the document.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"routing-rules.xml"});
  // The content checks above would also pass for a file with narrow permissions, so the read bit
  // for others is tested separately.
  EXPECT_EQ(std::filesystem::status(m_web.root() + rulesPath).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
}

// Each rules URL in a server of its own.
TEST(GWWebServerRunnablePages, OnlyARulesFileUnderTheDocumentRootIsCommitted) {
  // One service serves all the servers below, so it is created outside the loop and its port is
  // given to each of them.
  Quorvel::Testing::GatewayOAM oam({}, {{"validate-routingrules", validateRules}});
  const char* const notOurs = "Error saving file, this URL is not on our domain!";
  const char* const notOpened = "Error committing file, file could not be opened!";
  struct Case {
    std::string url;  // "PORT" stands for the server's port
    std::string ending;
    std::string file;  // written, under the document root
  };
  // The first five URLs name this server by address, localhost or host name; query and fragment
  // are dropped and escapes decoded, so s%75b becomes sub. The next three differ in host, port or
  // scheme and are refused as foreign. The rest are on this server but name no file that may be
  // written: dot-dot steps, plain or escaped, an escaped zero byte, a missing folder, a link
  // leading out of the root, and two directories.
  const Case cases[] = {
      {"http://127.0.0.1:PORT/rules.xml", "File committed!", "rules.xml"},
      {"http://localhost:PORT/sub/rules.xml?v=2#top", "File committed!", "sub/rules.xml"},
      {"http://" + hostname() + ":PORT/rules.xml", "File committed!", "rules.xml"},
      {"http://127.0.0.1:PORT/routing%20rules.xml", "File committed!", "routing rules.xml"},
      {"http://127.0.0.1:PORT/s%75b/r%2Dules.xml", "File committed!", "sub/r-ules.xml"},
      {"http://elsewhere.example:PORT/rules.xml", notOurs, ""},
      {"http://127.0.0.1:1/rules.xml", notOurs, ""},
      {"https://127.0.0.1:PORT/rules.xml", notOurs, ""},
      {"http://127.0.0.1:PORT/../outside.xml", notOpened, ""},
      {"http://127.0.0.1:PORT/sub/../../outside.xml", notOpened, ""},
      {"http://127.0.0.1:PORT/%2e%2e/outside.xml", notOpened, ""},
      {"http://127.0.0.1:PORT/sub%2F..%2F..%2Foutside.xml", notOpened, ""},
      {"http://127.0.0.1:PORT/rules.xml%00.txt", notOpened, ""},
      {"http://127.0.0.1:PORT/missing/rules.xml", notOpened, ""},
      {"http://127.0.0.1:PORT/out/outside.xml", notOpened, ""},
      {"http://127.0.0.1:PORT/", notOpened, ""},
      {"http://127.0.0.1:PORT/sub", notOpened, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WebPagesRun web;
    // The port is chosen before the server starts because the rules URL, itself a start parameter,
    // has to contain it.
    const int webPort = unusedPort();
    std::string url = c.url;
    if (url.find("PORT") != std::string::npos) url.replace(url.find("PORT"), 4, std::to_string(webPort));
    // A sibling of the document root. The link named out, made below, points to it from inside the
    // root, so a path without any dot-dot can also lead outside.
    const std::string outside = web.root() + "/../outside";
    ASSERT_EQ(mkdir((web.root() + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (web.root() + "/out").c_str()), 0);
    // These settings must be complete before start(), which reads the service's port and the rules
    // URL from them.
    ParameterHashMap* parameters = web.serverParameters(webPort);
    parameters->setIntParameter("quorvel.oam.webServicePort", oam.port());
    parameters->setStringParameter("quorvel.gw.routingRulesUrl", url.c_str());
    ASSERT_TRUE(web.start(parameters));
    LogCapture pages(kPagesLogger, ERROR);

    // The rules are valid in every case, so the URL alone decides the ending.
    const Page page = fetchPage(webPort, "/egi/routing-rules-edit.egi",
                                {std::string("szRoutingrules=") + kRules, "buttonClicked=Commit"});
    EXPECT_EQ(page.body, resultPage("<PRE>Validation result: XML file is valid. " + c.ending + "\nrules checked</PRE>",
                                    "Commit result"));
    const bool committed = c.ending == "File committed!";
    EXPECT_EQ(committed, !c.file.empty() && readFile(web.root() + "/" + c.file) == kRules);
    // The routing engine fetches what was written.
    if (committed) EXPECT_EQ(fetchPage(webPort, url.substr(url.find('/', 7))).body, kRules);
    if (!committed) EXPECT_FALSE(std::filesystem::exists(web.root() + "/rules.xml"));
    // Covers the targets outside the root: the file one level up for the dot-dot URLs, and the
    // linked folder for the one that goes through out.
    EXPECT_FALSE(std::filesystem::exists(web.root() + "/../outside.xml"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // The log names both URLs so that an operator can compare them. The server's own is given with
    // the host name, even when the rules URL uses the loopback address.
    if (c.ending == notOurs) {
      EXPECT_EQ(pages.messages(ERROR),
                std::vector<std::string>{"GWWebServerRunnable::routingRulesEdit Attempt from Web UI to save a Routing "
                                         "Rules file that is not on our Web server. \nRouting rules URL: " +
                                         url + "\nWeb server URL: http://" + hostname() + ":" +
                                         std::to_string(webPort) + "/"});
    } else if (c.ending == notOpened) {
      EXPECT_EQ(pages.messages(ERROR),
                std::vector<std::string>{
                    "GWWebServerRunnable::routingRulesEdit Error saving file: file could not be opened"});
    } else {
      EXPECT_EQ(pages.messages(ERROR), std::vector<std::string>{});
    }
  }
}

TEST_F(WebPagesTest, PageFunctionsShowTheOMsAndTheChannelTable) {
  ASSERT_NO_FATAL_FAILURE(serve(gatewayOMs(rulesUrl())));
  // The page is added while the server is running and is served without a restart.
  m_web.addPage("/functions.esp", kFunctionsPage);
  LogCapture pages(kPagesLogger, DEBUG);
  const Page page = fetchPage(port(), "/functions.esp");
  // Values are escaped for HTML. A name the service does not know gives ERROR, and a wrong number
  // of arguments gives a usage text in place of a value; the channel table goes in unescaped
  // because it is markup.
  EXPECT_EQ(page.body, hostname() + "|&lt;routing_rules a=&quot;1&amp;2&quot;/&gt;|" + rulesUrl() +
                           "|ERROR|usage : GetOM(om-name)|usage : GetOM(om-name)|" + kChannelTable +
                           "|usage : QuorvelGetChannelStatus()");
  // The count is one higher than the number of arguments: QuorvelGetOM with a name logs 2, and
  // QuorvelGetChannelStatus without any logs 1.
  EXPECT_TRUE(pages.contains(DEBUG, "GWWebServerRunnable::GetOMEsp::operator() : in_vArg.size()=2"));
  EXPECT_TRUE(pages.contains(DEBUG, "om-name=quorvel.om.none"));
  EXPECT_TRUE(pages.contains(DEBUG, "GWWebServerRunnable::GetChannelStatusEsp::operator() : in_vArg.size()=1"));
}

TEST_F(WebPagesTest, TheStatusPageShowsTheGatewayState) {
  ASSERT_NO_FATAL_FAILURE(serve(gatewayOMs(rulesUrl())));
  const Page page = fetchPage(port(), "/scripts/traffic_view.esp");
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);
  // Compares fragments, so the layout between them may change freely. The plain literals are
  // wrapped in std::string because a braced list in a range-for needs elements of one type.
  for (const std::string& part :
       {"<span id=\"hostname\">" + hostname() + "</span>",
        std::string("<span id=\"alarm-state\" class=\"alarm Alarm_GREEN\">GREEN</span>"),
        std::string("<td id=\"active-calls\">3</td>"), std::string("<td id=\"most-active-calls\">7</td>"),
        std::string("<td id=\"started-calls\">42</td>"),
        std::string("<span id=\"average-call-duration\">61.5</span> s"),
        "<table class=\"channels\" id=\"channels\">\n" + std::string(kChannelTable) + "\n</table>",
        "<span id=\"rules-url\">" + rulesUrl() + "</span>",
        std::string("<textarea name=\"szRoutingrules\" rows=\"14\" cols=\"100\">&lt;routing_rules "
                    "a=&quot;1&amp;2&quot;/&gt;</textarea>"),
        std::string(".Status_F {")}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.body.find("<%"), std::string::npos) << "every tag is expanded";
}

// The service down: nobody listens, or a listener never answers.
TEST_F(WebPagesTest, WithTheServiceDownThePagesShowWhyAndStillAnswer) {
  // A socket that listens but is never accepted from: the kernel completes the connection, so the
  // client gets through and then waits for an answer that does not come.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  // The address was bound with port 0, which lets the system pick a free one; this call fetches
  // the number that was picked.
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string staticRules =
      "As parameter quorvel.gw.useStaticRoutingEngine is set to TRUE, you cannot edit\nor modify dynamically the "
      "routing rules from this interface.";
  struct Case {
    int oamPort;
    bool staticEngine;
    std::string rules;
    std::string url;
  };
  // With the static engine the rules and their URL are replaced by fixed texts, so they appear
  // even without the service. With the dynamic one they have to be fetched and become ERROR.
  const Case cases[] = {
      {unusedPort(), false, "ERROR", "ERROR"},
      {unusedPort(), true, staticRules, "See below"},
      {ntohs(address.sin_port), true, staticRules, "See below"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.oamPort) + (c.staticEngine ? " static" : " dynamic"));
    WebPagesRun web;
    web.addPage("/functions.esp", kFunctionsPage);
    const int webPort = unusedPort();
    ParameterHashMap* parameters = web.serverParameters(webPort);
    parameters->setIntParameter("quorvel.oam.webServicePort", c.oamPort);
    parameters->setBoolParameter("quorvel.gw.useStaticRoutingEngine", c.staticEngine);
    // A silent service holds each of the page's calls for the whole wait:
    // with the default the page would take seconds.
    parameters->setIntParameter("quorvel.webserver.oamRecvTimeoutMs", 100);
    ASSERT_TRUE(web.start(parameters));
    LogCapture pages(kPagesLogger, DEBUG);
    const Page page = fetchPage(webPort, "/functions.esp");
    EXPECT_EQ(page.exitCode, 0);
    // The failure shows differently from one function to the next: the host name gives a text with
    // the service's URL, other values give ERROR, and the channel table is left empty with its
    // reason in the log. Usage texts need no service and are unchanged.
    EXPECT_EQ(page.body, "(NO RESPONSE from http://127.0.0.1:" + std::to_string(c.oamPort) + ")|" + c.rules + "|" +
                             c.url +
                             "|ERROR|usage : GetOM(om-name)|usage : GetOM(om-name)||usage : QuorvelGetChannelStatus()");
    EXPECT_TRUE(pages.contains(DEBUG,
                               "GWWebServerRunnable::GetChannelStatusEsp::operator() : "
                               "SoapOAM__getOM(\"quorvel.om.pstn.gwNetIf.channelStatus\" failed"));
  }
  // Closed after the loop, since the last case still needs the port to take connections.
  close(silent);
}

TEST(GWWebServerRunnableConfigure, ReadsWhereTheServiceAndTheRulesAre) {
  struct Case {
    std::map<std::string, ParameterValue> parameters;
    std::string serviceUrl;
    std::vector<std::string> errors;
  };
  const std::string unreadable = "GWWebServerRunnable::configure impossible to read configuration parameter: ";
  const Case cases[] = {
      {{{"quorvel.oam.webServicePort", 4321},
        {"quorvel.gw.routingRulesUrl", "http://127.0.0.1:80/r.xml"},
        {"quorvel.gw.useStaticRoutingEngine", true}},
       "http://127.0.0.1:4321",
       {}},
      {{{"quorvel.oam.webServicePort", 4321}, {"quorvel.oam.webServiceIpAddress", "10.1.2.3"}},
       "http://10.1.2.3:4321",
       {unreadable + "quorvel.gw.routingRulesUrl", unreadable + "quorvel.gw.useStaticRoutingEngine"}},
      {{{"quorvel.oam.webServiceIpAddress", ""}, {"quorvel.gw.routingRulesUrl", "x"}},
       "http://127.0.0.1:18081",
       {unreadable + "quorvel.gw.useStaticRoutingEngine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serviceUrl);
    WebPagesRun web;
    // The server is configured but not started here, so port 0 will do.
    ParameterHashMap* parameters = web.serverParameters(0);
    for (const auto& [name, value] : c.parameters) parameters->setParameter(name.c_str(), value);
    LogCapture pages(kPagesLogger, DEBUG);
    // Succeeds in all three cases: the unreadable parameters are logged and do not stop the
    // configuration.
    EXPECT_TRUE(web.runnable().configure(Quorvel::TSHandle<Quorvel::ROConfiguration>(parameters)));
    EXPECT_EQ(web.runnable().getOAMWebServiceUrl(), c.serviceUrl);
    EXPECT_EQ(pages.messages(ERROR), c.errors);
    EXPECT_TRUE(pages.contains(
        DEBUG, "GWWebServerRunnable::configure : iWsPort=" + c.serviceUrl.substr(c.serviceUrl.rfind(':') + 1)));
  }
  // Without the server's own configuration nothing else is read.
  WebPagesRun web;
  // The parameter map is empty, without the entries that serverParameters() supplied above, and
  // this time the call reports failure.
  EXPECT_FALSE(web.runnable().configure(Quorvel::TSHandle<Quorvel::ROConfiguration>(new ParameterHashMap)));
}

}  // namespace
