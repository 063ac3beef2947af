/*
 * Drives the simulated boards through the public device calls and checks each answer against the
 * simulator's own view: the device's open and close counts, the bus's routes and the counters of
 * strings handed out. The fixture supplies a fresh board for each test. Tests that need other
 * hardware parse an inventory text and configure it before they open anything on it. Expectations
 * that differ by release branch on isHmp() at run time, or on DLGSIM_RELEASE_HMP200 where the
 * structures or functions themselves differ.
 */
#include <cstring>
#include <set>

#include "DlgSimTestSupport.h"
#include "dlgsim/ncm.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class VoiceDeviceTest : public DlgSimTest {};

// A route whose listener list is empty does not count, so a slot that stays in the matrix after
// its last listener has gone reads as not routed.
bool routed(uint32_t slot) {
  for (const qsim::Route& route : qsim::Simulation::instance().bus().routes())
    if (route.slot == slot && !route.listeners.empty()) return true;
  return false;
}

}  // namespace

TEST_F(VoiceDeviceTest, EachOpenIsANewHandleAndHandlesNeverRepeat) {
  const int first = dx_open("dxxxB1C1", 0);
  const int second = dx_open("dxxxB1C1", 0);
  ASSERT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(device("dxxxB1C1").opens(), 2u);
  EXPECT_EQ(dx_close(first), 0);
  // Closing a handle again fails and is not counted: three dx_close calls are made on this
  // channel, yet closes() ends at 2.
  EXPECT_EQ(dx_close(first), -1);
  FEATURE_TABLE table{};
  EXPECT_EQ(dx_getfeaturelist(first, &table), -1);
  EXPECT_EQ(dx_close(second), 0);
  EXPECT_EQ(device("dxxxB1C1").closes(), 2u);
  EXPECT_EQ(dx_open("dxxxB99C1", 0), -1);

  // Both handles are already closed when they seed the set, and the loop closes each new one
  // before the next open, so a simulator that reused freed handles would fail on the insert.
  std::set<int> seen = {first, second};
  for (int i = 0; i < 10000; ++i) {
    const int handle = dx_open("dxxxB1C2", 0);
    ASSERT_TRUE(seen.insert(handle).second) << "handle " << handle << " repeated";
    ASSERT_EQ(dx_close(handle), 0);
  }
}

TEST_F(VoiceDeviceTest, TheFeatureListFillsTheReleasesLayout) {
  const int voice = dx_open("dxxxB1C1", 0);
  FEATURE_TABLE table;
  // The pattern makes any field the call leaves unwritten show up, since the fields expected to be
  // 0 below would still hold 0xA5 bytes.
  std::memset(&table, 0xA5, sizeof table);
  ASSERT_EQ(dx_getfeaturelist(voice, &table), 0);
  EXPECT_NE(table.ft_play & FT_ULAW, 0);
  EXPECT_NE(table.ft_tone & FT_GTDENABLED, 0);
  EXPECT_EQ(table.ft_device, TYPE_R4_VOX_CHANNEL);
#if defined(DLGSIM_RELEASE_HMP200)
  EXPECT_EQ(table.ft_e2p_brd_cfg, FT_CSP) << "DM3 voice has continuous speech processing";
  EXPECT_EQ(table.ft_front_end, FT_ROUTEABLE);
  const uint32_t playExt = table.ft_play_ext;  // packed: read by value
  EXPECT_EQ(playExt, table.ft_play);
  EXPECT_EQ(table.ft_rfu, 0);
#else
  EXPECT_EQ(table.ft_e2p_brd_cfg, 0);
  EXPECT_EQ(table.ft_front_end, 0) << "Springware routing is told by the transmit slot";
  for (uint8_t byte : table.ft_rfu) EXPECT_EQ(byte, 0);
#endif
  EXPECT_EQ(dx_close(voice), 0);
}

TEST_F(VoiceDeviceTest, CtInformationAndTransmitSlotsFollowTheInventory) {
  const int voice = dx_open("dxxxB1C2", 0);
  CT_DEVINFO info{};
  ASSERT_EQ(dx_getctinfo(voice, &info), 0);
  EXPECT_EQ(info.ct_devfamily, isHmp() ? CT_DFDM3 : CT_DFSPRINGWARE);
  EXPECT_EQ(info.ct_devmode, CT_DMRESOURCE);
  // Starts at -1 so that the 101 below must have been written through the pointer in slots.
  long slot = -1;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(dx_getxmitslot(voice, &slots), 0);
  EXPECT_EQ(slot, 101);
  EXPECT_EQ(dt_getctinfo(voice, &info), -1) << "not a network device";
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_SIM_BADDEV);
  EXPECT_EQ(dx_close(voice), 0);

  // The error code is written into the inventory as xmiterror. The channel still opens and closes;
  // only the transmit slot request fails, and it reports that same code.
  for (long error : {EDX_SIM_NOXMITSLOT, EDX_SIM_NOXMITSLOTLIC}) {
    Inventory inventory;
    std::string why;
    ASSERT_TRUE(parseInventory("board dm3 DM3 X\nvoice xmiterror=" + std::to_string(error), inventory, why)) << why;
    ASSERT_TRUE(configure(inventory));
    const int refused = dx_open("dxxxB1C1", 0);
    EXPECT_EQ(dx_getxmitslot(refused, &slots), -1);
    EXPECT_EQ(ATDV_LASTERR(refused), error);
    EXPECT_EQ(dx_close(refused), 0);
  }
}

TEST_F(VoiceDeviceTest, EveryListenCallUpdatesTheListenMatrix) {
  Inventory inventory;
  std::string why;
  // One device for each family of listen calls. The analog channels are numbered as a further
  // voice board, so they are dxxxB2 here, after the voice line's dxxxB1.
  ASSERT_TRUE(parseInventory("board springware Springware X\nspan cas t1 slot=0\nvoice slot=100\nanalog slot=200\n"
                             "fax channels=1\nstation channels=1",
                             inventory, why)) << why;
  ASSERT_TRUE(configure(inventory));
  struct Case {
    const char* device;
    int (*open)(const char*, int);
    int (*listen)(int, SC_TSINFO*);
    int (*unlisten)(int);
    int (*close)(int);
  };
  const Case cases[] = {{"dxxxB1C1", dx_open, dx_listen, dx_unlisten, dx_close},
                        {"dxxxB2C1", dx_open, ag_listen, ag_unlisten, dx_close},
                        {"dtiB1T1", dt_open, dt_listen, dt_unlisten, dt_close},
                        {"faxB1C1", dx_open, fx_listen, fx_unlisten, dx_close},
                        {"msiB1C1", dx_open, ms_listen, ms_unlisten, dx_close}};
  // Raised before each use, so the five cases listen to slots 3001 to 3005 and a route left by one
  // case cannot satisfy the next.
  long slot = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const int handle = c.open(c.device, 0);
    ASSERT_GT(handle, 0);
    SC_TSINFO slots{1, &++slot};
    ASSERT_EQ(c.listen(handle, &slots), 0);
    EXPECT_TRUE(routed(static_cast<uint32_t>(slot)));
    // The bus and the device each keep a record of the listening, and both must agree on the slot.
    EXPECT_EQ(device(c.device).listening(), slot);
    ASSERT_EQ(c.unlisten(handle), 0);
    EXPECT_FALSE(routed(static_cast<uint32_t>(slot)));
    EXPECT_EQ(c.close(handle), 0);
  }
}

TEST_F(VoiceDeviceTest, TestsSetTheCallProgressResults) {
  const int voice = dx_open("dxxxB1C3", 0);
  // No call is dialled: the three results are readable as soon as they are set, and the channel
  // stays idle.
  device("dxxxB1C3").setCallProgress(CR_CEPT, CON_PVD, TID_SIT_VC);
  EXPECT_EQ(ATDX_CPTERM(voice), CR_CEPT);
  EXPECT_EQ(ATDX_CONNTYPE(voice), CON_PVD);
  EXPECT_EQ(ATDX_CRTNID(voice), TID_SIT_VC);
  EXPECT_EQ(ATDX_STATE(voice), CS_IDLE);
  EXPECT_EQ(dx_close(voice), 0);
}

using BoardEnumerationTest = VoiceDeviceTest;

TEST_F(BoardEnumerationTest, AShortArrayGetsTheCountAndTheBoardsOpenByName) {
  int count = 0;
  // With no room the call fails but still writes the count needed, which sizes the array for the
  // second call. No device is open, so the error is read from SRL_DEVICE.
  EXPECT_EQ(SRLGetAllPhysicalBoards(&count, nullptr), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), ESR_SIM_INSUFBUF);
  ASSERT_EQ(count, isHmp() ? 1 : 3);
  std::vector<AUID> boards(count);
  ASSERT_EQ(SRLGetAllPhysicalBoards(&count, boards.data()), 0);

  // Room for one entry is too little here: the call fails and raises virtuals to the real number,
  // as with the physical boards.
  int virtuals = 1;
  SRLDEVICEINFO one{};
  EXPECT_EQ(SRLGetVirtualBoardsOnPhysicalBoard(boards[0], &virtuals, &one), -1);
  ASSERT_GT(virtuals, 1);
  std::vector<SRLDEVICEINFO> devices(virtuals);
  ASSERT_EQ(SRLGetVirtualBoardsOnPhysicalBoard(boards[0], &virtuals, devices.data()), 0);
  EXPECT_STREQ(devices[0].szDevName, "dtiB1");
  EXPECT_EQ(devices[0].iDevType, TYPE_R4_DTI_BOARD);
  const SRLDEVICEINFO& voice = devices[isHmp() ? 2 : 1];   // after the board's spans
  EXPECT_EQ(voice.iDevType, TYPE_R4_VOX_BOARD);
  // Goes in as the room in subs and comes back as the number of channels, so the fourth channel is
  // subs[3].
  int channels = 4;
  std::vector<SRLDEVICEINFO> subs(4);
  ASSERT_EQ(SRLGetSubDevicesOnVirtualBoard(voice.szDevName, &channels, subs.data()), 0);
  EXPECT_EQ(channels, 4);
  EXPECT_STREQ(subs[3].szDevName, "dxxxB1C4");

  char name[12] = {};
  // Less than the 12 zeroed bytes of the buffer; brdB1 needs six with its terminator.
  size_t size = 10;
  ASSERT_EQ(SRLGetPhysicalBoardName(boards[0], &size, name), 0);
  EXPECT_STREQ(name, "brdB1");
  const int board = dx_open(name, 0);
  EXPECT_GT(board, 0);
  EXPECT_EQ(dx_close(board), 0);

#if defined(DLGSIM_RELEASE_HMP200)
  NCMString* family = nullptr;
  NCMString* model = nullptr;
  ASSERT_EQ(NCM_GetFamilyDeviceByAUID(boards[0], &family, &model), NCM_SUCCESS);
  EXPECT_STREQ(family->name, "DM3");
  // The family and model strings belong to the caller. Each needs its own NCM_Dealloc, and the
  // fixture's teardown also expects the count to be back at 0.
  EXPECT_EQ(counters().strings, 2u);
  NCM_Dealloc(family);
  NCM_Dealloc(model);
  EXPECT_EQ(counters().strings, 0u);
#endif
}
