// The engine's configuration keys and its CT-bus time-slot range.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// The CT bus's audio format has to be configured: the rows below show that leaving it out makes
// the whole configuration fail.
const std::string kFormat = "quorvel.media.defaultCtBusAudioFormat";

// A log line the test expects, with the level at which it must appear.
struct Line {
  LogLevel level;
  std::string text;
};

// One row of the key table. The members after the lines default to what an engine has when only
// the audio format is set, so a row spells out just the values it changes; being positional, a
// later one needs those before it.
struct ConfigCase {
  const char* name;
  Settings settings;
  // What extractConfigParameters() returns for these settings.
  bool result;
  // Lines that must be among those logged; others may be present too.
  std::vector<Line> lines;
  bool portA = true;
  bool dhcp = true;
  int vlanId = -1;   // -1: none
  bool dtmf = true;  // both switches
};

// Settings for a fixed address with DHCP off. A null argument leaves its key out altogether, which
// is a different case from a key with an invalid text and gives a different error.
Settings staticAddress(const char* ip, const char* mask, const char* gateway) {
  Settings out{{"quorvel.media.kt.dhcp", false}};
  if (ip != nullptr) out.emplace_back("quorvel.media.kt.ipAddress", std::string(ip));
  if (mask != nullptr) out.emplace_back("quorvel.media.kt.netmask", std::string(mask));
  if (gateway != nullptr) out.emplace_back("quorvel.media.kt.defaultIPGateway", std::string(gateway));
  return out;
}

// The first list is taken by value and extended, so shared lists such as kUlaw stay as they are.
// Keys are not compared: a key found in both lists would appear twice.
Settings plus(Settings a, const Settings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The smallest settings that are accepted. It uses kFormat and so has to stay below it: within one
// source file, such constants are initialised in the order of their definitions.
const Settings kUlaw{{kFormat, std::string("ulaw")}};

class KTConfiguration : public KTTest {};

}  // namespace

// Reads one set of keys per row on a new engine and checks the result, the log lines and the
// values kept. No board is opened.
TEST_F(KTConfiguration, KeysAsATable) {
  const std::vector<ConfigCase> cases = {
      {"catalogue defaults", kUlaw, true, {{DEBUG, "Media format on ct bus = pcmu"},
                                           {DEBUG, "Will use Doduredov board port A"},
                                           {DEBUG, "Configured to use DHCP."}}},
      {"no CT-bus format", {}, false, {{ERROR, "Property " + kFormat + " is not set"}}},
      {"bad CT-bus format",
       {{kFormat, std::string("g999")}},
       false,
       {{ERROR, "Property " + kFormat + " set to invalid value g999"}}},
      {"API switch not a boolean",
       plus(kUlaw, {{"quorvel.media.kt.disableKtApiCall", std::string("yes")}}),
       false,
       {{ERROR, "quorvel.media.kt.disableKtApiCall parameter value must be set to \"true\" or \"false\""}}},
      {"API calls disabled with DHCP",
       plus(kUlaw, {{"quorvel.media.kt.disableKtApiCall", true}}),
       false,
       {{WARN, "Doduredov api call disabled. Normally used for testing only"},
        {ERROR, "Cannot use DHCP together with Disabled Doduredov API mode"}}},
      {"port A", plus(kUlaw, {{"quorvel.media.kt.port", std::string("A")}}), true,
       {{DEBUG, "Will use Doduredov board port A"}}},
      {"port b", plus(kUlaw, {{"quorvel.media.kt.port", std::string("b")}}), true,
       {{DEBUG, "Will use Doduredov board port B"}}, false},
      {"port C",
       plus(kUlaw, {{"quorvel.media.kt.port", std::string("C")}}),
       false,
       {{ERROR, "quorvel.media.kt.port parameter value must be set to \"A\" or \"B\""}}},
      {"DHCP not a boolean",
       plus(kUlaw, {{"quorvel.media.kt.dhcp", std::string("on")}}),
       false,
       {{ERROR, "quorvel.media.kt.dhcp property must be defined in configuration in order to use the Doduredov "
                "board."}}},
      {"static address",
       plus(plus(kUlaw, staticAddress("10.1.2.3", "255.255.255.0", "10.1.2.1")),
            {{"quorvel.media.kt.disableKtApiCall", true}}),
       true,
       {{DEBUG, "Doduredov port A ip address specified: 10.1.2.3"},
        {DEBUG, "Doduredov port netmask: 255.255.255.0"},
        {DEBUG, "Doduredov port default IP Gateway: 10.1.2.1"},
        {DEBUG, "Success in getting all static ip config."}},
       true,
       false},
      {"bad netmask: the rest is still read",
       plus(plus(kUlaw, staticAddress("10.1.2.3", "255.255.255.300", "10.1.2.1")),
            {{"quorvel.media.ethernet.8021pq.vlanId", 42},
             {"quorvel.media.kt.dtmfInbandToneGeneration.enable", false},
             {"quorvel.media.kt.dtmfRelayAsRTP.enable", false}}),
       false,
       {{ERROR, "Invalid netmask specified in configuration: 255.255.255.300. Check quorvel.media.kt.netmask "
                "property."},
        {DEBUG, "Doduredov port default IP Gateway: 10.1.2.1"},
        {DEBUG, "Setting VLAN ID to 42"}},
       true,
       false,
       42,
       false},
      {"no static address",
       plus(kUlaw, staticAddress(nullptr, "255.255.255.0", "10.1.2.1")),
       false,
       {{ERROR, "Static IP address not specified in configuration. Check quorvel.media.kt.ipAddress property"}},
       true,
       false},
      {"bad static address",
       plus(kUlaw, staticAddress("10.1.2.256", "255.255.255.0", "10.1.2.1")),
       false,
       {{ERROR, "Invalid static local IP address specified in configuration: 10.1.2.256. Check "
                "quorvel.media.kt.ipAddress property"}},
       true,
       false},
      {"no netmask",
       plus(kUlaw, staticAddress("10.1.2.3", nullptr, "10.1.2.1")),
       false,
       {{ERROR, "Static netmask not specified in configuration. Check quorvel.media.kt.netmask property."}},
       true,
       false},
      {"no gateway",
       plus(kUlaw, staticAddress("10.1.2.3", "255.255.255.0", nullptr)),
       false,
       {{ERROR, "Default IP gateway not specified in configuration. Check quorvel.media.kt.defaultIPGateway "
                "property."}},
       true,
       false},
      {"bad gateway",
       plus(kUlaw, staticAddress("10.1.2.3", "255.255.255.0", "10.1.2.999")),
       false,
       {{ERROR, "Invalid default IP Gateway specified in configuration: 10.1.2.999.  Check "
                "quorvel.media.kt.defaultIPGateway property."}},
       true,
       false},
  };
  for (const ConfigCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Set up before the engine is made and for this row only, so that the error count below does
    // not include lines of earlier rows.
    const LogCapture capture("quorvel.media.kt", DEBUG);
    KTMediaEngineImpl engine;
    // Calls the key reader directly, without the rest of configure(), so the result depends on
    // these keys alone.
    EXPECT_EQ(engine.extractConfigParameters(*makeConfig(row.settings)), row.result);
    for (const Line& line : row.lines) EXPECT_TRUE(capture.contains(line.level, line.text)) << line.text;
    // A failing row with one line stands for a key that ends the reading at once. Two failing rows
    // have more lines, the disabled API with DHCP and the bad netmask; they go on to the checks of
    // the values. The netmask row shows that the VLAN id and both DTMF switches are still read.
    if (!row.result && row.lines.size() == 1) {
      // One cause gives one error; no general line follows it.
      EXPECT_EQ(capture.messages(ERROR).size(), 1u);
      continue;   // the keys after the failing one were not read
    }
    EXPECT_EQ(engine.usePortA(), row.portA);
    EXPECT_EQ(engine.useDhcp(), row.dhcp);
    // The VLAN id is optional, and its value may be asked for only when it is valid; a row's -1
    // stands for an invalid one.
    EXPECT_EQ(engine.getVlanId().valid(), row.vlanId >= 0);
    if (row.vlanId >= 0) EXPECT_EQ(engine.getVlanId().getValue(), row.vlanId);
    // One member of the row covers both DTMF switches, so a row sets them to the same value.
    EXPECT_EQ(engine.isDtmfInbandToneGenerationEnabled(), row.dtmf);
    EXPECT_EQ(engine.isDtmfRelayAsRTPEnabled(), row.dtmf);
  }
}

// The range of CT-bus slots comes from the configuration or, failing that, from the registry. The
// rows check which one wins, and that the two numbers are found within other text.
TEST_F(KTConfiguration, TimeSlotRange) {
  // A null key or registry text means that the value is not set there. The numbers are compared
  // only when the row expects success.
  const struct {
    const char* name;
    const char* key;        // null: not set
    const char* registry;   // null: not set
    bool result;
    unsigned first, last;
    std::vector<Line> lines;
  } cases[] = {
      {"key wins", "64-95", "100-131", true, 64, 95,
       {{DEBUG, "Found value \"64-95\" for value name \"quorvel.media.kt.ctBusTimeSlots\" in the Config. Overrides "
                "registry value"},
        {DEBUG, "Registry slot range is from 64 to 95"}}},
      {"words around", nullptr, "slots 10-20 reserved", true, 10, 20,
       {{DEBUG, "Found value \"slots 10-20 reserved\" for value name \"ReservedTimeSlots\" in the Registry"}}},
      {"no dash", "100", nullptr, false, 0, 0, {{ERROR, "Non-recognized time slot format100"}}},
      {"neither", nullptr, nullptr, false, 0, 0,
       {{ERROR, "Cannot find allocated time slot range for Doduredov in registry or config"},
        {ERROR, "Allocated time slot range is empty"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new store per row: the last row needs a registry without the value that earlier rows have
    // set.
    m_store = std::make_shared<registry::RegistryStore>();
    if (row.registry != nullptr)
      m_store->setValue(KTMediaEngineImpl::s_szTimeSlotKey, "ReservedTimeSlots", row.registry);
    // The engine is not handed the store. It reads the common instance, so the new store has to be
    // installed before the range is asked for.
    registry::RegistryStore::setInstance(m_store);
    // Switching the API calls off is refused together with DHCP, as the key table shows, so the
    // static address is needed for configure() to succeed.
    Settings settings = plus(plus(kUlaw, staticAddress("10.1.2.3", "255.255.255.0", "10.1.2.1")),
                             {{"quorvel.media.kt.disableKtApiCall", true}});
    if (row.key != nullptr) settings.emplace_back("quorvel.media.kt.ctBusTimeSlots", std::string(row.key));
    KTMediaEngineImpl engine;
    ASSERT_TRUE(engine.configure(makeConfig(settings)));
    // Starts after configure(), so the count of errors below concerns the look-up of the range
    // alone.
    const LogCapture capture("quorvel.media.kt", DEBUG);
    // Seven is neither end of any expected range, so a match proves that the call has written both
    // values.
    unsigned first = 7;
    unsigned last = 7;
    EXPECT_EQ(engine.getTimeSlotRange(first, last), row.result);
    if (row.result) {
      EXPECT_EQ(first, row.first);
      EXPECT_EQ(last, row.last);
    }
    for (const Line& line : row.lines) EXPECT_TRUE(capture.contains(line.level, line.text)) << line.text;
    // In the failing rows the expected lines are all errors, so their number is the exact count:
    // one for "100", which has no dash, and two when neither source has a value. A successful
    // look-up logs none.
    EXPECT_EQ(capture.messages(ERROR).size(), row.result ? 0u : row.lines.size());
  }
}

// The engine keeps the first range it finds: a registry value changed afterwards has no effect on
// the same engine.
TEST_F(KTConfiguration, TheFirstRangeFoundServesEveryLaterStart) {
  m_store->setValue(KTMediaEngineImpl::s_szTimeSlotKey, "ReservedTimeSlots", "100-131");
  KTMediaEngineImpl engine;
  ASSERT_TRUE(engine.configure(makeConfig(plus(plus(kUlaw, staticAddress("10.1.2.3", "255.255.255.0", "10.1.2.1")),
                                               {{"quorvel.media.kt.disableKtApiCall", true}}))));
  unsigned first = 0;
  unsigned last = 0;
  ASSERT_TRUE(engine.getTimeSlotRange(first, last));
  // Changes the value behind the engine's back; only a second reading of the registry could bring
  // up 1 and 2.
  m_store->setValue(KTMediaEngineImpl::s_szTimeSlotKey, "ReservedTimeSlots", "1-2");
  const LogCapture capture("quorvel.media.kt", DEBUG);
  ASSERT_TRUE(engine.getTimeSlotRange(first, last));
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(last, 131u);
  // The result alone would not show whether the registry was read again and then ignored; the
  // absent line does.
  EXPECT_FALSE(capture.contains(DEBUG, "Registry slot range is from 1 to 2"));
}
