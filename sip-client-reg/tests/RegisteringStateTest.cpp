// How long a confirmed binding waits before its refresh, from the
// registrar's 2xx.
#include <string>
#include <vector>

#include "ClientRegistrationState.h"
#include "ClientRegistrationTestSupport.h"

using Quorvel::RegisteringState;
using Quorvel::Testing::LogCapture;

namespace {

// One response and its expected outcome. The headers are whole lines ending in CRLF, since
// registerResponse splices them in ahead of Content-Length. The warning field leaves out kDate,
// which the loop adds for itself.
struct DelayCase {
  const char* headers;
  unsigned delay;
  const char* warning;   // empty: none
};

const char* const kNoValue = "Registrar returned no expiration value. Will use an expiration time of 3600 sec.";
const char* const kZero =
    "Registrar returned an invalid expiration value of 0 sec. Will use an expiration time of 3600 sec.";
const char* const kDate =
    "Invalid expiration header from registrar  as it contains a date. Must contain a relative number in second.";

// Division is in whole seconds: 60 gives 60 / 2 = 30, 59 gives 59 / 4 = 14, and 3 would give 0 but
// is raised to 1. With contacts of 300 and 100 the smaller counts, giving 50. A zero or unreadable
// expiry falls back to 3600, hence 1800.
TEST(RegisteringState, TheRefreshDelayIsHalfTheSmallestExpiryAndAQuarterBelowAMinute) {
  const DelayCase cases[] = {
      {"Expires: 3600\r\n", 1800, ""},
      {"Contact: <sip:a@gw>;expires=120\r\nExpires: 3600\r\n", 60, ""},
      {"Contact: <sip:a@gw>;expires=60\r\n", 30, ""},
      {"Contact: <sip:a@gw>;expires=59\r\n", 14, ""},
      {"Contact: <sip:a@gw>;expires=3\r\n", 1, ""},
      {"Expires: 1\r\n", 1, ""},
      {"Contact: <sip:a@gw>;expires=300\r\nContact: <sip:b@gw>;expires=100\r\nExpires: 200\r\n", 50, ""},
      {"Contact: <sip:a@gw>;expires=300, <sip:b@gw>;expires=100\r\nExpires: 200\r\n", 50, ""},
      {"Contact: <sip:a@gw>\r\nExpires: 7200\r\n", 3600, ""},
      {"", 1800, kNoValue},
      {"Expires: 0\r\n", 1800, kZero},
      {"Contact: <sip:a@gw>;expires=0\r\nExpires: 3600\r\n", 1800, kZero},
      {"Contact: <sip:a@gw>;expires=soon\r\nExpires: 3600\r\n", 1800, kZero},
      {"Expires: Sat, 13 Nov 2010 23:29:00 GMT\r\n", 1800, kNoValue},
      {"Contact: <sip:a@gw>;expires=80\r\nExpires: Sat, 13 Nov 2010 23:29:00 GMT\r\n", 40, ""},
  };
  const Quorvel::Logger logger("quorvel.voip.clientReg.ClientRegistrationSM");
  for (const DelayCase& c : cases) {
    // A new capture for each row keeps one row's warnings out of the next row's comparison.
    LogCapture log("quorvel.voip.clientReg.ClientRegistrationSM");
    EXPECT_EQ(c.delay, RegisteringState::evaluateTimeout(*ClientRegTest::registerResponse(200, c.headers), logger)) << c.headers;
    std::vector<std::string> expected;
    // A date in Expires is warned about even when a contact supplies the value, as in the row with
    // expires=80. Without one, kNoValue follows it.
    if (std::string(c.headers).find("GMT") != std::string::npos) expected.emplace_back(kDate);
    if (*c.warning != '\0') expected.emplace_back(c.warning);
    // Compares the whole list, so an extra, missing or reordered warning fails the row.
    EXPECT_EQ(expected, log.messages(Quorvel::WARN)) << c.headers;
    EXPECT_TRUE(log.contains(Quorvel::DEBUG, "Evaluated timeout value = " + std::to_string(c.delay))) << c.headers;
  }
}

}  // namespace
