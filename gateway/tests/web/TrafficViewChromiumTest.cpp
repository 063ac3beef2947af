// The status page as an operator's browser renders it: headless Chromium
// loads it from the running server and the channel table is read back
// from the DOM it dumps. Skipped where Chromium is not installed.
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

class TrafficViewInChromium : public WebPagesTest {};

TEST_F(TrafficViewInChromium, TheChannelTableIsRendered) {
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  ASSERT_NO_FATAL_FAILURE(serve(gatewayOMs(rulesUrl())));
  const ChildResult chromium = dumpDom("http://127.0.0.1:" + std::to_string(port()) + "/scripts/traffic_view.esp");
  ASSERT_TRUE(chromium.exited && chromium.exitCode == 0) << chromium.output;
  const std::vector<std::vector<std::string>> expected = {
      {"||&nbsp;", "||01", "||02", "||03"},
      {"||&nbsp;B1&nbsp;", "Status_I|IDLE|I", "Status_C|CONNECTED|C", "Status_I|IDLE*|*"},
      {"||&nbsp;B2&nbsp;", "||", "Status_D|DIALING|D", "||"},
  };
  EXPECT_EQ(tableCells(chromium.output, "channels"), expected) << chromium.output;
}

}  // namespace
