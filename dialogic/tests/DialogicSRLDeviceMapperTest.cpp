// The map of physical and virtual boards and the questions the configuration
// interface settles about a device's physical board.
#if defined(DLGSIM_RELEASE_HMP200)
#include <string>
#include <vector>

#include "DialogicTestSupport.h"
#include "SRLDeviceMapper.h"

namespace Quorvel::Dialogic {
namespace {

using Testing::DialogicTest;

// Checks the mapper that lists physical boards with their virtual boards and sub-devices and tells
// which physical board a named device sits on. A test configures a simulated inventory, calls
// initialize() on a new mapper and only then asks its questions, since the lists and the name
// index are filled there. A lookup hands its family and model strings to the caller, and the
// fixture fails a test that has left one alive. The text here is the warning such lookups log,
// which leakWarnings() counts.
constexpr const char* kLeakLine = "Call to NCM_GetFamilyDeviceByAUID() can cause memory leak";

class DialogicSRLDeviceMappers : public DialogicTest {
protected:
  void TearDown() override {
    EXPECT_EQ(qsim::dlg::counters().strings, 0U) << "an NCM string left alive";
    DialogicTest::TearDown();
  }
  std::size_t leakWarnings() const {
    std::size_t count = 0;
    // Only an exact match counts, so other warnings do not disturb the number.
    for (const auto& line : m_log->messages(WARN)) count += line == kLeakLine ? 1 : 0;
    return count;
  }
  // A second capture, because the notice about skipped boards goes to the admin logger and is
  // checked there.
  LogCapture m_admin{"quorvel.admin", TRACE};
};

// Keeps the order of getDevices(), because the tests use one index for both lists.
std::vector<std::string> mappedNamesOf(const SRLDeviceMapper& mapper) {
  std::vector<std::string> names;
  for (const auto& device : mapper.getDevices()) names.push_back(device->getName());
  return names;
}

TEST_F(DialogicSRLDeviceMappers, ListsVirtualBoardsThenTheirSubDevices) {
  configure("board dm3 DM3 SIM-A\nvoice slot=100\nboard dm3 DM3 SIM-B\nfax channels=2\nfax channels=2\n");
  SRLDeviceMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  ASSERT_EQ(mapper.getBoards().size(), 2U);
  const std::vector<std::string> names = mappedNamesOf(mapper);
  // SIM-B has two fax boards with two channels each, so the last six records are its own: 2 x (1 +
  // 2). Each virtual board comes just before its channels.
  const std::vector<std::string> second(names.end() - 6, names.end());
  EXPECT_EQ(second, (std::vector<std::string>{"faxB1", "faxB1C1", "faxB1C2", "faxB2", "faxB2C1", "faxB2C2"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(mapper.getDevices()[i]->getPhysBoardIndex(), i < names.size() - 6 ? 0U : 1U) << names[i];
  }
  ASSERT_EQ(mapper.getBoards()[1].m_virtualBoards.size(), 2U);
  // The virtual board holds the same records as the flat list.
  EXPECT_EQ(mapper.getBoards()[1].m_virtualBoards[1]->m_subDevices[0].get(), mapper.getDevices()[names.size() - 2].get());

  // A virtual board's own record leads to its board.
  for (const auto& [device, auid] : std::vector<std::pair<std::string, long>>{
           {"faxB2", 2}, {"faxB1C2", 2}, {"dxxxB1", 1}, {"dxxxB1C1", 1}}) {
    // The number found counts from 1 in these cases, while getPhysBoardIndex() counts from 0:
    // faxB2 has index 1 and gives 2.
    long found = 0;
    NCMString* family = nullptr;
    NCMString* model = nullptr;
    ASSERT_TRUE(mapper.getPhysicalBoard(device.c_str(), found, family, model)) << device;
    EXPECT_EQ(found, auid) << device;
    EXPECT_STREQ(model->name, auid == 1 ? "SIM-A" : "SIM-B");
    // Both strings now belong to the caller; without these calls the count in TearDown would not
    // be zero.
    NCM_Dealloc(family);
    NCM_Dealloc(model);
  }
  EXPECT_EQ(leakWarnings(), 4U);

  // An odd start value shows that a failed lookup leaves its output alone.
  long untouched = -7;
  NCMString* family = nullptr;
  NCMString* model = nullptr;
  EXPECT_FALSE(mapper.getPhysicalBoard("nosuchB1", untouched, family, model));
  EXPECT_EQ(untouched, -7);
  EXPECT_TRUE(m_log->contains(DEBUG, "Could not find device nosuchB1 in m_deviceInfoHash"));

  // Emptied with its lists, the index finds nothing either.
  mapper.clear();
  EXPECT_TRUE(mapper.getDevices().empty());
  EXPECT_FALSE(mapper.getPhysicalBoard("faxB2", untouched, family, model));
}

TEST_F(DialogicSRLDeviceMappers, NoBoardsGivesEmptyLists) {
  ASSERT_TRUE(qsim::dlg::configure(qsim::dlg::Inventory{}));
  SRLDeviceMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  EXPECT_TRUE(mapper.getBoards().empty());
  EXPECT_TRUE(mapper.getDevices().empty());
  // The name put in beforehand shows that the call empties the vector even when it finds no board
  // and returns false.
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(mapper.SRLGetPhysicalVOXBoardName(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(DialogicSRLDeviceMappers, DualSpanBladesByModel) {
  struct Case {
    const char* model;
    bool dualSpan;
  };
  // The model has to begin with DNI601TEP: a suffix as in DNI601TEP-SIM is accepted, while a
  // prefix as in XDNI601TEP or the shorter DNI601 is not.
  const Case cases[] = {{"DNI601TEP-SIM", true}, {"DNI601TEP", true}, {"XDNI601TEP", false}, {"DNI601", false},
                        {"DM3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // Each pass replaces the inventory, so a new mapper must be built for it; an older one would
    // still hold the previous boards.
    configure(std::string("board dm3 DM3 ") + c.model + "\nspan isdn t1 slot=0\n");
    SRLDeviceMapper mapper;
    ASSERT_TRUE(mapper.initialize());
    EXPECT_EQ(mapper.SRLDeviceIsOnDualSpanThinBlade("dtiB1T1"), c.dualSpan);
    // This question hands no strings out, so it has to free the ones it fetched before it returns.
    EXPECT_EQ(qsim::dlg::counters().strings, 0U);
  }
  SRLDeviceMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  EXPECT_FALSE(mapper.SRLDeviceIsOnDualSpanThinBlade("nosuchB1"));
  // The unknown name answers false and raises one assertion. A total of one also shows that no
  // model in the loop raised any.
  EXPECT_EQ(m_log->failedAssertions().size(), 1U);
}

TEST_F(DialogicSRLDeviceMappers, VoiceBoardNamesSkipDni60Models) {
  configure("board dm3 DM3 SIM-A\nvoice boards=2 slot=100\n"
            "board dm3 DM3 DNI601TEP\nvoice slot=200\n"
            "board dm3 DM3 SIM-C\nspan isdn t1 slot=0\n"
            "board dm3 DM3 XDNI60\nvoice slot=300\n"
            "board dm3 DM3 SIM-E\nspan isdn t1 slot=24\nvoice slot=400\n");
  SRLDeviceMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  std::vector<std::string> names;
  ASSERT_TRUE(mapper.SRLGetPhysicalVOXBoardName(names));
  // brdB1 comes once although it has two voice boards. Boards 2 and 4 drop out by model, where
  // DNI60 counts even inside XDNI60, and board 3 has no voice. brdB5 keeps its number among all
  // five boards.
  EXPECT_EQ(names, (std::vector<std::string>{"brdB1", "brdB5"}));
  // One notice for each board skipped by its model; board 3, which just lacks voice, causes none.
  EXPECT_EQ(m_admin.messages(INFO).size(), 2U);
  EXPECT_TRUE(m_admin.contains(INFO, "DNI60x board does not support HMP call progress tone software update.  The HMP "
                                     "tones are usually updated into the Quorvel GlobalToneDefinition.conf file. "
                                     "Please refer to Dialogic HMP config and PCD files for an alternative"));
}

}  // namespace
}  // namespace Quorvel::Dialogic
#endif
