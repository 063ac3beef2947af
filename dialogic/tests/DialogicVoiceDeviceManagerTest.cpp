// The pool of voice devices of a range of voice boards, lent in handles
// that give their device back.
#if defined(DLGSIM_RELEASE_HMP200)
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/ParameterHashMap>

#include "DialogicMediaDevice.h"
#include "DialogicTestSupport.h"
#include "VoiceDeviceManager.h"

namespace Quorvel::Dialogic {
namespace {

using Testing::DialogicTest;

// Expected in two situations: when the range matches no board, and when the boards match but none
// of their devices can be used.
constexpr const char* kNoBoardsLine = "no Dialogic Voice Boards(s) found. Is the DCM started? Was the "
                                      "quorvel.media.dialogic.voiceBoardRange parameter used to configure which "
                                      "Voice Board(s) to open ?";

// A null range leaves the parameter unset, which the manager reports differently from a range it
// cannot parse. The handle takes over the new configuration.
TSHandle<ROConfiguration> rangeConfig(const char* range) {
  auto* config = new ParameterHashMap;
  if (range != nullptr) config->setStringParameter("quorvel.media.dialogic.voiceBoardRange", range);
  return TSHandle<ROConfiguration>(config);
}

class DialogicVoiceDeviceManagers : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    // Voice boards dxxxB1 and dxxxB2, four channels each.
    configure("board dm3 DM3 SIM\nvoice boards=2 slot=100\n");
  }
  // The names of the free devices, by handle.
  static std::vector<std::string> freeNames(const VoiceDeviceManager& manager) {
    // Lent devices are not in this list, so it shrinks with each loan. The order is the manager's
    // own, and the tests rely on it when they compare whole lists.
    std::vector<long> handles;
    manager.getVoiceDeviceHandles(handles);
    std::vector<std::string> names;
    for (long handle : handles) names.emplace_back(ATDV_NAMEP(static_cast<int>(handle)));
    return names;
  }
};

TEST_F(DialogicVoiceDeviceManagers, RangeTable) {
  struct Case {
    const char* range;
    bool ok;
    unsigned devices;
    const char* line;  // at ERROR
  };
  // Two boards of four channels give 8 devices, and "2:2" takes one board and gives 4. Letter case
  // and spaces do not matter. "2:1" can be parsed but holds no board, while "3:9" is a proper
  // range that meets neither board 1 nor board 2 and so ends like a system without boards.
  const Case cases[] = {
      {"all", true, 8, nullptr},
      {"ALL", true, 8, nullptr},
      {"1:2", true, 8, nullptr},
      {" 1 : 2 ", true, 8, nullptr},
      {"2:2", true, 4, nullptr},
      {"2:1", false, 0, "Dialogic::VoiceDeviceManager::configure : 2:1 : empty range. No Dialogic Voice Board(s) to open"},
      {"1-2", false, 0, "failed to parse 1-2 to determine which Dialogic Voice Board(s) to open"},
      {"1:", false, 0, "failed to parse 1: to determine which Dialogic Voice Board(s) to open"},
      {"x:2", false, 0, "failed to parse x:2 to determine which Dialogic Voice Board(s) to open"},
      {"3:9", false, 0, kNoBoardsLine},
      {nullptr, false, 0,
       "Dialogic::VoiceDeviceManager::configure : parameter quorvel.media.dialogic.voiceBoardRange must be defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range == nullptr ? "(unset)" : c.range);
    m_log->clear();
    VoiceDeviceManager manager;
    EXPECT_EQ(manager.configure(rangeConfig(c.range)), c.ok);
    EXPECT_EQ(manager.getNumManagedDevice(), c.devices);
    // Nothing is lent yet, so the free devices and the managed ones must be equal in number.
    EXPECT_EQ(freeNames(manager).size(), c.devices);
    if (c.line != nullptr) EXPECT_TRUE(m_log->contains(ERROR, c.line));
    // Closing succeeds after a failed configure too.
    EXPECT_TRUE(manager.close());
  }
  VoiceDeviceManager manager;
  ASSERT_TRUE(manager.configure(rangeConfig("2:2")));
  EXPECT_EQ(freeNames(manager), (std::vector<std::string>{"dxxxB2C1", "dxxxB2C2", "dxxxB2C3", "dxxxB2C4"}));
  // A board outside the range is normal and so is logged at DEBUG, not as an error.
  EXPECT_TRUE(m_log->contains(DEBUG, "Not opening Dialogic Voice Board dxxxB1 because it is not in the range [2,2] "
                                     "specified by parameter quorvel.media.dialogic.voiceBoardRange"));
}

// The forced front end makes every channel count as not flexibly routed. Each device is then
// skipped with a warning, and a pool without any device makes configure fail.
TEST_F(DialogicVoiceDeviceManagers, BoardsWhoseDevicesAllFailGiveNone) {
  Testing::setBoardOverrides({.frontEnd = FT_ANALOG | FT_CAS | FT_R2MF});
  VoiceDeviceManager manager;
  EXPECT_FALSE(manager.configure(rangeConfig("all")));
  EXPECT_TRUE(m_log->contains(WARN, "Dialogic::VoiceDeviceManager::configure : not using media device dxxxB1C1 "
                                    "because it is not flexible routing"));
  EXPECT_TRUE(m_log->contains(ERROR, kNoBoardsLine));
  // Read while the manager still exists, so the rejected devices were closed by configure itself
  // and not by the manager's destructor.
  EXPECT_EQ(qsim::dlg::counters().handles, 0U) << "a skipped device left open";
}

// A board device that is not a voice device, with what a test sets.
class SkippedMediaDevice : public DialogicMediaDevice {
public:
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  RoutingType getRoutingType() const override { return m_routing; }
  const Dialogic::FeatureTable& getFeatureTable() const override { return m_features; }
  Dialogic::BoardFamily getBoardFamily() const override { return Dialogic::DM3; }
  const char* getName() const override { return "skipped"; }
  bool hasCTBus() const override { return m_bCTBus; }
  bool getXmitSlot(long&) const override { return false; }
  bool getState(long&) const override { return false; }

  // The defaults pass the routing and CT-bus checks, so a test changes just the property it is
  // about.
  RoutingType m_routing = eROUTING_FLEXIBLE;
  Dialogic::FeatureTable m_features;
  bool m_bCTBus = true;
};

// One reason for leaving a device out. make runs once for each board, so it has to return a new
// device every time; the manager takes over what it gets.
struct SkipCase {
  const char* name;
  std::function<SkippedMediaDevice*()> make;  // null: no device
  const char* reason;
};

// Channel 1 of every board gets the case's device, the others the board's own.
class SkippingVoiceDeviceManager : public VoiceDeviceManager {
public:
  explicit SkippingVoiceDeviceManager(const SkipCase& skip) : m_skip(skip) {}

protected:
  DialogicMediaDevice* getDevice(DialogicMediaDeviceFactory& factory, const std::string& name) override {
    // Matches dxxxB1C1 and dxxxB2C1 by their last two characters. The length is checked first
    // because size() - 2 would wrap around for a shorter name.
    if (name.size() < 2 || name.compare(name.size() - 2, 2, "C1") != 0) return VoiceDeviceManager::getDevice(factory, name);
    return m_skip.make ? m_skip.make() : nullptr;
  }

private:
  // Refers to the caller's case, which must outlive the manager.
  const SkipCase& m_skip;
};

TEST_F(DialogicVoiceDeviceManagers, SkipRules) {
  // A device that passes the routing, bus and play-and-record checks. Each case below spoils one
  // property of it, so the logged reason can come from that property alone; left unspoiled, it is
  // refused for not being a voice device.
  const auto playAndRecord = [] {
    auto* device = new SkippedMediaDevice;
    device->m_features.get().ft_play = 1;
    device->m_features.get().ft_record = 1;
    return device;
  };
  const SkipCase cases[] = {
      {"no device", nullptr, "failed to create media device for dxxxB1C1. Ignoring"},
      {"fixed routing",
       [&] {
         auto* device = playAndRecord();
         device->m_routing = DialogicMediaDevice::eROUTING_FIXED;
         return device;
       },
       "not using media device dxxxB1C1 because it is not flexible routing"},
      {"no CT bus",
       [&] {
         auto* device = playAndRecord();
         device->m_bCTBus = false;
         return device;
       },
       "not using media device dxxxB1C1 because it does not have a ctbus"},
      {"play only",
       [&] {
         auto* device = playAndRecord();
         device->m_features.get().ft_record = 0;
         return device;
       },
       "not using media device dxxxB1C1 because it cannot play and record"},
      {"not a voice device", playAndRecord, "not using media device dxxxB1C1 because it is not a voice device"},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_log->clear();
    SkippingVoiceDeviceManager manager(c);
    // Skipping a device is not a failure as long as others remain.
    ASSERT_TRUE(manager.configure(rangeConfig("all")));
    EXPECT_TRUE(m_log->contains(WARN, std::string("Dialogic::VoiceDeviceManager::configure : ") + c.reason));
    // Channel 1 is skipped on both boards, which makes two warnings and leaves 8 - 2 = 6 devices.
    EXPECT_EQ(m_log->messages(WARN).size(), 2U) << "one line a board";
    EXPECT_EQ(freeNames(manager), (std::vector<std::string>{"dxxxB1C2", "dxxxB1C3", "dxxxB1C4", "dxxxB2C2",
                                                             "dxxxB2C3", "dxxxB2C4"}));
    EXPECT_EQ(manager.getNumManagedDevice(), 6U);
  }
}

// The manager takes channels 1 to 4 of a board, even when the board has more.
TEST_F(DialogicVoiceDeviceManagers, ABoardGivesAtMostFourDevices) {
  qsim::dlg::Inventory inventory;
  inventory.boards.push_back(qsim::dlg::PhysicalBoard{.ncmFamily = "DM3", .model = "SIM"});
  inventory.boards[0].boards.push_back(
      qsim::dlg::VirtualBoard{.kind = qsim::dlg::BoardKind::Voice, .channels = 6, .firstSlot = 100});
  ASSERT_TRUE(qsim::dlg::configure(inventory));
  // Proves that the sixth channel can be opened, so its absence from the pool is the manager's
  // limit and not the board's. It is closed again before the manager starts.
  const int sixth = dx_open("dxxxB1C6", 0);
  ASSERT_GE(sixth, 0) << "the board has six channels";
  dx_close(sixth);
  VoiceDeviceManager manager;
  ASSERT_TRUE(manager.configure(rangeConfig("all")));
  EXPECT_EQ(freeNames(manager), (std::vector<std::string>{"dxxxB1C1", "dxxxB1C2", "dxxxB1C3", "dxxxB1C4"}));
}

TEST_F(DialogicVoiceDeviceManagers, LendsAndTakesBack) {
  // Replaces the set-up's two boards by one, so four loans empty the pool.
  configure("board dm3 DM3 SIM\nvoice slot=100\n");
  VoiceDeviceManager manager;
  ASSERT_TRUE(manager.configure(rangeConfig("all")));
  ASSERT_EQ(manager.getNumManagedDevice(), 4U);
  VoiceDeviceHandle first;
  VoiceDeviceHandle second;
  ASSERT_TRUE(manager.acquireDevice(first));
  ASSERT_TRUE(manager.acquireDevice(second));
  EXPECT_STREQ(first->getHandle().getDeviceName(), "dxxxB1C1");
  EXPECT_STREQ(second->getHandle().getDeviceName(), "dxxxB1C2");
  EXPECT_EQ(freeNames(manager), (std::vector<std::string>{"dxxxB1C3", "dxxxB1C4"}));

  VoiceDeviceHandle third;
  VoiceDeviceHandle fourth;
  ASSERT_TRUE(manager.acquireDevice(third));
  ASSERT_TRUE(manager.acquireDevice(fourth));
  // Starts as a copy of a valid handle to show that a refused loan clears the handle it was given,
  // device and releaser both. The handle fourth keeps its own loan.
  VoiceDeviceHandle none = fourth;
  EXPECT_FALSE(manager.acquireDevice(none));
  EXPECT_TRUE(none.isNull());
  EXPECT_FALSE(none.hasReleaser());
  EXPECT_TRUE(m_log->contains(WARN, "Dialogic::VoiceDeviceManager::acquireDevice : no more voice devices available"));

  // The last copy gives the device back; the next borrower gets it.
  VoiceDeviceHandle copy = second;
  second.reset();
  // The copy still holds the device, so resetting the first handle returns nothing yet.
  EXPECT_TRUE(freeNames(manager).size() == 0U);
  copy.reset();
  EXPECT_EQ(freeNames(manager), (std::vector<std::string>{"dxxxB1C2"}));
  ASSERT_TRUE(manager.acquireDevice(second));
  EXPECT_STREQ(second->getHandle().getDeviceName(), "dxxxB1C2");
  EXPECT_EQ(manager.getNumManagedDevice(), 4U);

  third.reset();
  fourth.reset();
  second.reset();
  // One still lent: closing is an error, and so is its later return.
  EXPECT_FALSE(manager.close());
  EXPECT_TRUE(m_log->contains(ERROR, "Dialogic::VoiceDeviceManager::close : there are Voice Device(s) in use"));
  // Up to here the loan still open has been reported as an error line only. The assertion comes
  // with the late return.
  EXPECT_TRUE(m_log->failedAssertions().empty());
  // Closing has emptied the manager's list of lent devices, so this return finds no entry there.
  // The device is closed all the same, as the handle count shows.
  first.reset();
  EXPECT_TRUE(asserted("voiceDevIter != m_inUseVoiceDevice.end()"));
  EXPECT_EQ(qsim::dlg::counters().handles, 0U);
}

TEST_F(DialogicVoiceDeviceManagers, TwoThreadsLendingAndReturningLeaveThePoolWhole) {
  // The lines of 20,000 loans are not the point here.
  m_log = std::make_unique<LogCapture>("quorvel.pstn", WARN);
  VoiceDeviceManager manager;
  // One board gives four devices and each thread holds one at a time, so a loan can never be
  // refused for lack of devices.
  ASSERT_TRUE(manager.configure(rangeConfig("1:1")));
  const auto borrower = [&manager] {
    for (int i = 0; i < 10000; ++i) {
      VoiceDeviceHandle handle;
      ASSERT_TRUE(manager.acquireDevice(handle));
      // Handed to another holder, which drops the last copy.
      VoiceDeviceHandle other = handle;
      // Does not return the device. That happens when other goes out of scope at the end of the
      // round, before the next loan.
      handle.reset();
    }
  };
  std::thread a(borrower);
  std::thread b(borrower);
  a.join();
  b.join();
  // A device lost or returned twice would change this count, and close() would fail if one were
  // still on loan.
  EXPECT_EQ(freeNames(manager).size(), 4U);
  EXPECT_TRUE(manager.close());
}

}  // namespace
}  // namespace Quorvel::Dialogic
#endif
