// The device manager's walks over its device lists, on devices that only
// have a name and a kind of routing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>

#include "DialogicDeviceManager.h"
#include "DialogicTestChannel.h"

namespace Quorvel {
namespace {

// Keeps a name and a routing flag and opens nothing, so the list functions can be tested without a
// board. The bus, slot and state queries answer false, which makes a walk that relied on them fail
// visibly.
class NamedDevice : public DialogicMediaDevice {
public:
  NamedDevice(const char* name, bool flexible) : m_name(name), m_bFlexible(flexible) {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  RoutingType getRoutingType() const override { return m_bFlexible ? eROUTING_FLEXIBLE : eROUTING_FIXED; }
  const Dialogic::FeatureTable& getFeatureTable() const override { return m_features; }
  Dialogic::BoardFamily getBoardFamily() const override { return Dialogic::BoardFamily_undef; }
  const char* getName() const override { return m_name.c_str(); }
  bool hasCTBus() const override { return false; }
  bool getXmitSlot(long&) const override { return false; }
  bool getState(long&) const override { return false; }

private:
  std::string m_name;
  bool m_bFlexible;
  Dialogic::FeatureTable m_features{};
};

MediaDeviceHandle device(const char* name, bool flexible) {
  return MediaDeviceHandle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(new NamedDevice(name, flexible)));
}

// Writes a null handle as "null" instead of following it, so that a list with gaps can be printed
// in a failure message.
std::vector<std::string> namesOf(const std::vector<MediaDeviceHandle>& devices) {
  std::vector<std::string> names;
  for (const MediaDeviceHandle& handle : devices) names.emplace_back(handle.isNull() ? "null" : handle->getName());
  return names;
}

// The index is a position in the list as given, with null handles counted: null, fixed, null,
// flexible gives 3. An empty list and a list without a flexible device give an invalid result and
// not 0, since 0 is a real position. Without a device mapper no device is on a dual-span blade,
// and the board name query fails without touching the caller's vector.
TEST(DialogicDeviceManagerListsTest, FindsTheFirstFlexibleDeviceCountingNullHandles) {
  DialogicDeviceManager manager(Testing::idleNetIf());
  const MediaDeviceHandle fixed = device("dxxxB1C1", false);
  const MediaDeviceHandle flexible = device("dxxxB1C2", true);
  struct Case {
    std::vector<MediaDeviceHandle> devices;
    bool found;
    unsigned int index;
  } cases[] = {{{}, false, 0},
               {{MediaDeviceHandle(), fixed, MediaDeviceHandle(), flexible}, true, 3},
               {{flexible, fixed}, true, 0},
               {{fixed, MediaDeviceHandle()}, false, 0}};
  for (const Case& c : cases) {
    const Fallible<unsigned int> index = manager.findFirstFlexibleDevice(c.devices);
    ASSERT_EQ(index.valid(), c.found) << ::testing::PrintToString(namesOf(c.devices));
    if (c.found) EXPECT_EQ(index.getValue(), c.index);
    EXPECT_FALSE(manager.findFirstDualSpanDevice(c.devices).valid()) << "no device mapper, no dual-span blade";
  }
  std::vector<std::string> boards = {"kept"};
  EXPECT_FALSE(manager.getPhysicalVoiceBoardNames(boards));
  EXPECT_EQ(boards, std::vector<std::string>{"kept"});
  EXPECT_FALSE(manager.isDeviceOnDualSpanThinBlade("dxxxB1C1"));
}

// The two devices must keep their order when the gaps close: a, null, b, null becomes a, b. A list
// of nothing but null handles becomes empty.
TEST(DialogicDeviceManagerListsTest, RemovingNullHandlesKeepsTheOrder) {
  const MediaDeviceHandle a = device("dxxxB1C1", true);
  const MediaDeviceHandle b = device("dxxxB1C2", true);
  std::vector<MediaDeviceHandle> devices = {a, MediaDeviceHandle(), b, MediaDeviceHandle()};
  DialogicDeviceManager::removeNullHandles(devices);
  EXPECT_EQ(namesOf(devices), (std::vector<std::string>{"dxxxB1C1", "dxxxB1C2"}));
  std::vector<MediaDeviceHandle> none = {MediaDeviceHandle()};
  DialogicDeviceManager::removeNullHandles(none);
  EXPECT_TRUE(none.empty());
}

// The same call is made at both levels. At INFO it still returns true but writes no summary, so
// its result says nothing about whether a line was logged. The counts are all 0 because no device
// was pooled.
TEST(DialogicDeviceManagerListsTest, LogsTheFlexibleListsOnlyWhenDebugIsOn) {
  for (const LogLevel level : {DEBUG, INFO}) {
    Testing::LogCapture logs("quorvel", level);
    DialogicDeviceManager manager(Testing::idleNetIf());
    EXPECT_TRUE(manager.logFlexibleDevices());
    const bool expected = level == DEBUG;
    EXPECT_EQ(logs.contains(DEBUG, "The following flexible dialogic media device were found:  Springware CAS: 0, "
                                   "Springware not CAS: 0, DM3 CAS: 0, DM3 not CAS: 0, BASIC CAS: 0, BASIC not CAS: 0, "
                                   "CSP CAS: 0, CSP not CAS: 0"),
              expected);
  }
}

}  // namespace
}  // namespace Quorvel
