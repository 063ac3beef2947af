// The status page as an operator's browser renders it: headless Chromium
// loads it from the running server, runs its script, and the page is read
// back from the DOM it dumps. Skipped where Chromium is not installed.
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "WebPagesTestSupport.h"
#include "quorvel-testing/ChildProcess.h"

using Quorvel::Testing::ChildResult;
using Quorvel::Testing::gatewayOMs;
using Quorvel::Testing::TempDir;
using Quorvel::Testing::WebPagesTest;

namespace {

const char* const kChromium = "/usr/bin/chromium";

// The DOM of the page after Chromium loaded it.
ChildResult dumpDom(const std::string& url) {
  TempDir profile;
  return Quorvel::Testing::runProgram(
      "/usr/bin/timeout",
      {"60", kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + profile.path(), "--dump-dom", url},
      {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
}

// The cells of the table whose id is `id`, row by row, each as
// "class|title|content".
std::vector<std::vector<std::string>> tableCells(const std::string& dom, const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t start = dom.find("id=\"" + id + "\"");
  if (start == std::string::npos) return rows;
  const std::string table = dom.substr(start, dom.find("</table>", start) - start);
  static const std::regex s_row("<tr>(.*?)</tr>");
  static const std::regex s_cell(R"re(<td(?: class="([^"]*)")?(?: title="([^"]*)")?>(.*?)</td>)re");
  for (auto row = std::sregex_iterator(table.begin(), table.end(), s_row); row != std::sregex_iterator(); ++row) {
    const std::string text = (*row)[1];
    rows.emplace_back();
    for (auto cell = std::sregex_iterator(text.begin(), text.end(), s_cell); cell != std::sregex_iterator(); ++cell) {
      rows.back().push_back((*cell)[1].str() + "|" + (*cell)[2].str() + "|" + (*cell)[3].str());
    }
  }
  return rows;
}

// The text of the element whose id is `id`, from its opening tag's end to
// the next tag.
std::string elementText(const std::string& dom, const std::string& id) {
  const std::size_t start = dom.find("id=\"" + id + "\"");
  if (start == std::string::npos) return "(missing)";
  const std::size_t text = dom.find('>', start) + 1;
  return dom.substr(text, dom.find('<', text) - text);
}

// The opening tag of the element whose id is `id`.
std::string openingTag(const std::string& dom, const std::string& id) {
  const std::size_t start = dom.find("id=\"" + id + "\"");
  if (start == std::string::npos) return "(missing)";
  const std::size_t open = dom.rfind('<', start);
  return dom.substr(open, dom.find('>', start) + 1 - open);
}

class TrafficViewInChromium : public WebPagesTest {
protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  }
  std::string pageDom() {
    const ChildResult chromium = dumpDom("http://127.0.0.1:" + std::to_string(port()) + "/scripts/traffic_view.esp");
    EXPECT_TRUE(chromium.exited && chromium.exitCode == 0) << chromium.output;
    return chromium.output;
  }
};

TEST_F(TrafficViewInChromium, TheChannelTableAndTheTrafficAreRendered) {
  ASSERT_NO_FATAL_FAILURE(serve(gatewayOMs(rulesUrl())));
  const std::string dom = pageDom();
  const std::vector<std::vector<std::string>> expected = {
      {"||&nbsp;", "||01", "||02", "||03"},
      {"||&nbsp;B1&nbsp;", "Status_I|IDLE|I", "Status_C|CONNECTED|C", "Status_I|IDLE*|*"},
      {"||&nbsp;B2&nbsp;", "||", "Status_D|DIALING|D", "||"},
  };
  EXPECT_EQ(tableCells(dom, "channels"), expected) << dom;
  EXPECT_EQ(openingTag(dom, "channels"), "<table class=\"channels\" id=\"channels\">");
  EXPECT_EQ(openingTag(dom, "no-channels"), "<p id=\"no-channels\" hidden=\"\">");

  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"active-calls", "3"}, {"most-active-calls", "7"}, {"started-calls", "42"},
           {"average-call-duration", "61.5"}}) {
    EXPECT_EQ(elementText(dom, id), text) << id;
  }
  EXPECT_NE(dom.find("<span id=\"average-call-duration\">61.5</span> s</td>"), std::string::npos);
  // The alarm state in its colour.
  EXPECT_EQ(openingTag(dom, "alarm-state"), "<span id=\"alarm-state\" class=\"alarm Alarm_GREEN\">");
  EXPECT_EQ(elementText(dom, "alarm-state"), "GREEN");
  EXPECT_FALSE(elementText(dom, "hostname").empty());
  // The page reloads itself: by its script, and without scripts by the
  // refresh it holds.
  EXPECT_NE(dom.find("<meta http-equiv=\"refresh\" content=\"10\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("location.reload()"), std::string::npos);
}

// Before any PSTN channel reports and before any call has ended.
TEST_F(TrafficViewInChromium, AnEmptyGatewaySaysSo) {
  std::map<std::string, Quorvel::ParameterValue> oms = gatewayOMs(rulesUrl());
  oms["quorvel.om.pstn.gwNetIf.channelStatus"] = Quorvel::ParameterValue("");
  // What the call engine's undefined average reads as.
  oms["quorvel.om.gw.CallEngine.avgCallDuration"] = Quorvel::ParameterValue("UNDEF");
  ASSERT_NO_FATAL_FAILURE(serve(oms));
  const std::string dom = pageDom();
  EXPECT_EQ(openingTag(dom, "no-channels"), "<p id=\"no-channels\">");
  EXPECT_EQ(elementText(dom, "no-channels"), "No PSTN channels");
  EXPECT_EQ(openingTag(dom, "channels"), "<table class=\"channels\" id=\"channels\" hidden=\"\">");
  EXPECT_NE(dom.find("<td>no call ended yet</td>"), std::string::npos) << dom;
}

}  // namespace
