// The rules form in front of the real dynamic routing engine: the engine
// validates what an operator posts, and reloads a committed document from
// this web server, where the page reads it back.
#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "GWRoutingEngine.h"
#include "HtmlText.h"
#include "RoutingTestSupport.h"
#include "WebPagesTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

using EnginePtr = CountedObjPtr<GWRoutingEngine, TSReferenceCount>;

TEST(RoutingRulesEdit, TheEngineValidatesAndReloadsWhatTheFormCommits) {
  WebPagesRun web;
  const int webPort = unusedPort();
  const std::string rulesUrl = "http://127.0.0.1:" + std::to_string(webPort) + "/routing-rules.xml";
  EnginePtr engine(new GWRoutingEngine);
  for (const auto& [name, outLegEngine] : sipAndPstnEngines()) engine->addOutLegEngine(name.c_str(), outLegEngine);
  auto* engineConfig = new ParameterHashMap;
  engineConfig->setStringParameter("quorvel.gw.routingRulesUrl", rulesUrl.c_str());
  engineConfig->setBoolParameter("quorvel.gw.performRoutingRuleQueryAtStartup", false);
  engineConfig->setIntParameter("quorvel.gw.maxRoutingRulesMatches", 1);
  engineConfig->setIntParameter("quorvel.gw.routing.cacheFlushTimeoutSec", 0);
  engineConfig->setFloatParameter("quorvel.gw.routing.cacheCallRateThreshold", 0.2f);
  ASSERT_TRUE(engine->configure(TSHandle<ROConfiguration>(engineConfig)));
  StateWaiter engineStates;
  Task::State current;
  engine->addTaskStateObserver(&engineStates, current);
  ASSERT_TRUE(engine->start());
  ASSERT_TRUE(engineStates.waitFor(Task::RUNNING_STATE));

  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("OAM Manager"));
  manager->addOMReporter(engine);
  manager->addCmdExecuter(engine);
  ASSERT_TRUE(manager->start());
  {
    ServiceRun service(manager);
    ASSERT_TRUE(service.waitRunning());
    ParameterHashMap* parameters = web.serverParameters(webPort);
    parameters->setIntParameter("quorvel.oam.webServicePort", service.runnable().getPort());
    parameters->setStringParameter("quorvel.gw.routingRulesUrl", rulesUrl.c_str());
    parameters->setBoolParameter("quorvel.gw.useStaticRoutingEngine", false);
    ASSERT_TRUE(web.start(parameters));
    web.addPage("/rules.esp", "<% QuorvelGetOM(\"quorvel.om.gw.RoutingRules\") %>");

    const Page invalid = fetchPage(webPort, "/egi/routing-rules-edit.egi",
                                   {"szRoutingrules=<routing_rules><rule", "buttonClicked=Commit"});
    EXPECT_NE(invalid.body.find("<PRE>Validation result: XML file is not valid. File NOT committed!\nError parsing "
                                "routing rules: Not well-formed XML."),
              std::string::npos)
        << invalid.body;

    const std::string rules =
        "<routing_rules><rule name='first' outbound_interface='pstn' qvalue='1'><out_leg name='o'/></rule>"
        "</routing_rules>";
    LogCapture applied("quorvel.support", INFO);
    const Page committed =
        fetchPage(webPort, "/egi/routing-rules-edit.egi", {"szRoutingrules=" + rules, "buttonClicked=Commit"});
    EXPECT_EQ(committed.body,
              resultPage("<PRE>Validation result: XML file is valid. File committed!\n</PRE>", "Commit result"));
    // Logged on the engine's thread once it has stored the committed rules.
    ASSERT_TRUE(applied.waitFor(INFO, "Routing rules updated, new routing rules applied from now are :\n" + rules));
    EXPECT_EQ(fetchPage(webPort, "/rules.esp").body, escapeHtml(rules));

    // A rule whose expression cannot compile would reject every call: it
    // is neither valid nor committed, and the page says why.
    const std::string uncompilable =
        "<routing_rules><rule name='broken' outbound_interface='pstn'><condition param='pstn.in.dnis' "
        "expr='^555(\\d'/><out_leg name='o'/></rule></routing_rules>";
    for (const char* button : {"Validate", "Commit"}) {
      SCOPED_TRACE(button);
      const Page refused = fetchPage(webPort, "/egi/routing-rules-edit.egi",
                                     {"szRoutingrules=" + uncompilable, std::string("buttonClicked=") + button});
      EXPECT_NE(refused.body.find("Validation result: XML file is not valid. "), std::string::npos) << refused.body;
      EXPECT_NE(refused.body.find("Rule broken is invalid because the expression &quot;^555(\\d&quot; of its "
                                  "condition on pstn.in.dnis does not compile: "),
                std::string::npos)
          << refused.body;
    }
    EXPECT_EQ(fetchPage(webPort, "/routing-rules.xml").body, rules);

    // A document over the 64 KB the OAM service once took passes its limit
    // and is validated. (Asked directly, with the test service's long wait
    // for the manager: the page's own wait is short for a sanitizing build
    // on a busy machine.) Its bulk is a comment, so that what the service
    // takes is the size, not the time needed to compile expressions.
    std::string large = "<routing_rules><!-- " + std::string(110 * 1024, 'c') + " -->";
    for (int i = 0; i < 10; ++i) {
      large += "<rule name='r" + std::to_string(i) + "' outbound_interface='pstn'><condition param='pstn.in.dnis' "
               "expr='^" + std::to_string(1000 + i) + "(\\d+)$'/><out_leg name='o'><param name='pstn.out.comment' "
               "expr='c'/></out_leg></rule>";
    }
    large += "</routing_rules>";
    const Posted validated = post(service.url(), envelope(commandBody("validate-routingrules", escapeHtml(large))));
    EXPECT_EQ(validated.status, "200");
    EXPECT_NE(validated.body.find("<m-bExecSuccess>true</m-bExecSuccess>"), std::string::npos) << validated.body;
  }
  EXPECT_TRUE(stopAndWait(*manager));
  EXPECT_TRUE(engine->stop());
  EXPECT_TRUE(waitUntilDoneWithinBound(*engine));
  engine->removeTaskStateObserver(&engineStates);
}

// A document over the OAM service's limit: the page says so.
TEST(RoutingRulesEdit, RulesOverTheServiceLimitAreRefusedWithAReason) {
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("OAM Manager"));
  ASSERT_TRUE(manager->start());
  {
    ParameterHashMap* serviceConfig = serviceParameters();
    serviceConfig->setIntParameter("quorvel.oam.webServiceMaxRequestBytes", 4096);
    ServiceRun service(manager, serviceConfig);
    ASSERT_TRUE(service.waitRunning());
    WebPagesRun web;
    const int webPort = unusedPort();
    ParameterHashMap* parameters = web.serverParameters(webPort);
    parameters->setIntParameter("quorvel.oam.webServicePort", service.runnable().getPort());
    ASSERT_TRUE(web.start(parameters));
    const std::string rules = "<routing_rules>" + std::string(8192, ' ') + "</routing_rules>";
    const Page page =
        fetchPage(webPort, "/egi/routing-rules-edit.egi", {"szRoutingrules=" + rules, "buttonClicked=Validate"});
    EXPECT_EQ(page.body, resultPage("<PRE>Validation result: XML file is not valid. \nThe rules are larger than the "
                                    "OAM service accepts.</PRE>",
                                    "Validation result"));
  }
  EXPECT_TRUE(stopAndWait(*manager));
}

}  // namespace
