/*
 * Checks how a routing result writes itself, counts and clears its legs, and behaves when copied.
 * The helper builds legs with two parameters each, so the layout tests can compare the complete
 * text, line breaks and indentation included. The copy test then shows what is duplicated, the leg
 * information, and what stays shared, the engine that a leg points to.
 */
#include <quorvel/CallLegInfoImpl>
#include <quorvel/RoutingResult>

#include <string>

#include <gtest/gtest.h>

#include "WrittenText.h"

using namespace Quorvel;
using Quorvel::Testing::writtenText;

namespace {

// Stands in as an engine to be held and compared by address; it has no leg to give.
class NoLegEngine : public OutLegEngine {
public:
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
};

RoutedLegInfo routedLeg(const char* dnis, const RoutedLegInfo::OutLegEnginePtr& engine) {
  CallLegInfoImpl leg;
  leg.setStringParameter("pstn.out.dnis", dnis);
  // A second parameter gives each leg two lines, so the indentation is checked within a leg as
  // well as between legs.
  leg.setStringParameter("pstn.out.ani", "5550000");
  return RoutedLegInfo(leg, engine, false);
}

}  // namespace

TEST(RoutingResult, DefaultWritesTheHeaderOnly) {
  EXPECT_EQ(writtenText(RoutingResult()), "- q-value=0   Rule name=   RoutedLegInfo=");
}

TEST(RoutingResult, LegsLineUpUnderTheFirstOne) {
  RoutingResult result;
  result.setQValue(0.5f);
  result.setRuleName("toPstn");
  const RoutedLegInfo::OutLegEnginePtr engine(new NoLegEngine);
  result.getRoutedLegInfoVector().push_back(routedLeg("100", engine));
  result.getRoutedLegInfoVector().push_back(routedLeg("200", engine));
  const std::string header = "- q-value=0.5   Rule name=toPstn   RoutedLegInfo=";
  // As wide as the header, so each further line starts right under the first parameter. Deriving
  // it from the header keeps the two in step.
  const std::string indent(header.size(), ' ');
  EXPECT_EQ(writtenText(result), header + "pstn.out.dnis=100\n" + indent + "pstn.out.ani=5550000\n" + indent +
                                 "pstn.out.dnis=200\n" + indent + "pstn.out.ani=5550000");
}

TEST(RoutingResult, SizeFollowsTheLegsAndClearEmptiesAll) {
  RoutingResult result;
  EXPECT_TRUE(result.empty());
  // Default-built legs are enough here, since only their number matters.
  result.getRoutedLegInfoVector().emplace_back();
  result.getRoutedLegInfoVector().emplace_back();
  EXPECT_EQ(result.size(), 2u);
  EXPECT_FALSE(result.empty());
  result.setQValue(1);
  result.setRuleName("r");
  result.clear();
  EXPECT_TRUE(result.empty());
  // Comparing with a fresh result shows that the q-value and the rule name are reset along with
  // the legs.
  EXPECT_EQ(writtenText(result), writtenText(RoutingResult()));
}

TEST(RoutingResult, CopiesOwnTheirLegsAndShareTheEngines) {
  RoutingResult result;
  const RoutedLegInfo::OutLegEnginePtr engine(new NoLegEngine);
  result.getRoutedLegInfoVector().push_back(RoutedLegInfo(CallLegInfoImpl(), engine, true));
  RoutingResult copy(result);
  RoutingResult assigned;
  assigned = result;
  for (RoutingResult* other : {&copy, &assigned}) {
    RoutedLegInfo& leg = other->getRoutedLegInfoVector().front();
    // The engine must be the same object in every copy, whereas the leg information written to
    // below must not be.
    EXPECT_EQ(leg.getOutLegEngine().get(), engine.get());
    EXPECT_TRUE(leg.isRecordingLeg());
    leg.getCallLegInfo()->setStringParameter("sip.out.to", "bob");
  }
  EXPECT_FALSE(result.getRoutedLegInfoVector().front().getCallLegInfo()->parameterDefined("sip.out.to"));
}
