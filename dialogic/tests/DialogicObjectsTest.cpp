// Voice device handles, feature tables and the API loggers.
#include <algorithm>
#include <cstring>
#include <sstream>

#include <dlgsim/dx.h>

#include <quorvel/OS>

#include "DialogicBuild.h"
#include "DialogicObjects.h"
#include "DialogicTestSupport.h"

namespace Quorvel {
namespace {

using Dialogic::FeatureTable;
using Dialogic::VoiceDeviceH;
using Testing::DialogicTest;

// Exercises the wrapper of a voice channel handle, the wrapper of a channel's feature table and
// the names of the API loggers, all against simulated boards. The fixture gives each test one DM3
// board with voice channels, which one test replaces with its own inventory. Ownership is checked
// by counting the opens and closes of one simulated channel, so the tests use inner blocks whose
// ends run the destructors before the counts are read again. Feature tables are built from raw
// values at byte offsets and then compared, hashed and printed, or read from an open channel.
class DialogicObjects : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    configure("board dm3 DM3 SIM\nvoice slot=100\n");
  }
  // The count belongs to the channel and adds up over the handles opened on it, so it shows opens
  // made inside copies.
  static uint64_t opens() { return qsim::dlg::device("dxxxB1C1").opens(); }
  static uint64_t closes() { return qsim::dlg::device("dxxxB1C1").closes(); }
};

TEST_F(DialogicObjects, CopyingAnOwningHandleOpensAgain) {
  {
    VoiceDeviceH first;
    ASSERT_TRUE(first.open("dxxxB1C1"));
    {
      VoiceDeviceH second(first);
      EXPECT_TRUE(second.isValid());
      // A copy of an owner opens the channel again under its own number, so each can close its
      // handle without ending the other's.
      EXPECT_NE(static_cast<int>(second), static_cast<int>(first));
      EXPECT_STREQ(second.getDeviceName(), "dxxxB1C1");
      EXPECT_EQ(opens(), 2u);
      VoiceDeviceH third;
      third = first;
      EXPECT_EQ(opens(), 3u);
      // Self-assignment must change nothing: closing first would lose the value to copy from, and
      // a second open would raise the count to 4.
      third = third;
      EXPECT_EQ(opens(), 3u);
    }
    // The inner block's end destroyed second and third while first stayed open. The end of first
    // then brings the closes to 3, equal to the opens.
    EXPECT_EQ(closes(), 2u);
  }
  EXPECT_EQ(closes(), 3u);
  EXPECT_EQ(m_log->messages(ERROR).size(), 0u);
}

TEST_F(DialogicObjects, NonOwningHandlesNeverClose) {
  VoiceDeviceH owner;
  ASSERT_TRUE(owner.open("dxxxB1C1"));
  {
    // The result is a separate object with the same number, and owner keeps its ownership. The
    // borrowed number is good only while owner stays open.
    const VoiceDeviceH borrowed = owner.changeOwnership(false);
    EXPECT_EQ(static_cast<int>(borrowed), static_cast<int>(owner));
    VoiceDeviceH copy(borrowed);  // a plain copy: no open
    EXPECT_EQ(opens(), 1u);
  }
  EXPECT_EQ(closes(), 0u);
  {
    // Regaining ownership opens the channel anew instead of taking over the number: opens go from
    // 1 to 2, and the end of this block makes the first close while owner is still open.
    const VoiceDeviceH owning = owner.changeOwnership(false).changeOwnership(true);
    EXPECT_TRUE(owning.isValid());
    EXPECT_EQ(opens(), 2u);
  }
  EXPECT_EQ(closes(), 1u);
  owner.close();
  EXPECT_FALSE(owner.isValid());
  EXPECT_EQ(closes(), 2u);
  // With no device behind it there is nothing to open, so the request for ownership leaves the
  // handle invalid.
  EXPECT_FALSE(VoiceDeviceH().changeOwnership(true).isValid());
}

TEST_F(DialogicObjects, InitFromALineNeverOwns) {
  configure("board springware Springware SIM\nspan isdn e1 slot=0\nvoice slot=100\n");
  const LINEDEV line = openLine(":N_dtiB1T1:P_ISDN:V_dxxxB1C1");
  // Taken once the line is open, so that only what the handle does can change the count.
  const uint64_t before = closes();
  {
    VoiceDeviceH handle;
    EXPECT_TRUE(handle.initFrom(line));
    int expected = 0;
    ASSERT_EQ(gc_GetVoiceH(line, &expected), 0);
    EXPECT_EQ(static_cast<int>(handle), expected);
    EXPECT_TRUE(m_log->contains(DEBUG, "gc_GetVoiceH(" + std::to_string(line) + ", &iVoiceDeviceH)"));
    // The voice channel is still the line's, so an explicit close() must leave it open, just as
    // the destructor must.
    handle.close();
  }
  EXPECT_EQ(closes(), before);
  VoiceDeviceH handle;
  EXPECT_FALSE(handle.initFrom(4242));
  EXPECT_FALSE(handle.isValid());
}

TEST_F(DialogicObjects, FailedOpenLogsTheVoiceError) {
  VoiceDeviceH handle;
  EXPECT_FALSE(handle.open("dxxxB9C9"));
  EXPECT_FALSE(handle.isValid());
  // The failed open gave no handle to ask, so the error is read from SRL_DEVICE, and before any
  // other library call could replace it.
  const int error = static_cast<int>(ATDV_LASTERR(SRL_DEVICE));
  EXPECT_EQ(m_log->messages(ERROR), (std::vector<std::string>{"dx_open failed on dxxxB9C9 : Error " +
                                                              std::to_string(error) + " : " + OS::strerror(error)}));
  EXPECT_TRUE(m_log->contains(DEBUG, "dx_open(dxxxB9C9, 0) --> handle=-1"));
}

TEST_F(DialogicObjects, NamesOrderAndText) {
  const struct {
    unsigned board, channel;
    // A null name marks a pair that must set the stream's fail bit and write nothing. Boards and
    // channels count from 1 and a board has four channels, so 1/5 is refused while 2/4 gives
    // dxxxB2C4.
    const char* name;
  } names[] = {{0, 1, nullptr}, {1, 0, nullptr}, {1, 5, nullptr}, {2, 4, "dxxxB2C4"}, {3, 2, "dxxxB3C2"}};
  for (const auto& n : names) {
    std::ostringstream text;
    VoiceDeviceH::formVoiceDeviceName(n.board, n.channel, text);
    EXPECT_EQ(text.fail(), n.name == nullptr) << n.board << "/" << n.channel;
    EXPECT_EQ(text.str(), n.name != nullptr ? n.name : "");
  }

  VoiceDeviceH a, b;
  ASSERT_TRUE(a.open("dxxxB1C1"));
  ASSERT_TRUE(b.open("dxxxB1C2"));
  // The list holds borrowed handles, so copying them into the vector and moving them about in the
  // sort opens and closes nothing.
  std::vector<VoiceDeviceH> list{b.changeOwnership(false), VoiceDeviceH(), a.changeOwnership(false), VoiceDeviceH()};
  std::sort(list.begin(), list.end());
  EXPECT_FALSE(list[0].isValid());
  EXPECT_FALSE(list[1].isValid());
  EXPECT_LT(static_cast<int>(list[2]), static_cast<int>(list[3]));
  // Invalid handles sort before valid ones and are equal among themselves; std::sort needs that
  // strict order.
  EXPECT_FALSE(VoiceDeviceH() < VoiceDeviceH());

  std::ostringstream text;
  text << a << " " << VoiceDeviceH();
  EXPECT_EQ(text.str(), "dxxxB1C1:" + std::to_string(static_cast<int>(a)) + " ???:");
}

TEST_F(DialogicObjects, ReadingAnInvalidHandleAsserts) {
  const VoiceDeviceH handle;
  // The assertion is logged and the conversion still returns, giving 0 and not the -1 of a failed
  // open.
  EXPECT_EQ(static_cast<int>(handle), 0);
  EXPECT_EQ(m_log->failedAssertions(), (std::vector<std::string>{"Assertion failed (isValid()) file=DialogicObjects.cpp"}));
}

// Writes each 16-bit value at its byte offset, in the machine's own byte order. Other fields keep
// what the default constructor gave them. An offset must leave room for two bytes, since nothing
// here checks it.
FeatureTable tableOf(std::initializer_list<std::pair<std::size_t, uint16_t>> fields) {
  FeatureTable table;
  for (const auto& [offset, value] : fields)
    std::memcpy(reinterpret_cast<char*>(&table.get()) + offset, &value, sizeof value);
  return table;
}

TEST_F(DialogicObjects, FeatureTableTestsAndHash) {
  FeatureTable table = tableOf({{0, 0x1234}, {2, 0x00FF}, {4, 0x0001}, {6, 0x0100}, {10, 0x0004}});
  EXPECT_TRUE(table.canPlay());
  EXPECT_TRUE(table.canRecord());
  EXPECT_TRUE(table.supportsGTD());
  EXPECT_TRUE(table.supportsCSP());
  EXPECT_TRUE(table.isRouteable());
  // The expected value matches the low bytes of the first four fields set above, from the top
  // down: 0x34, 0xFF, 0x01, 0x00.
  EXPECT_EQ(table.hash(), 0x34FF0100u);
  EXPECT_EQ(FeatureTable().hash() & 0xFF, 0u);
  EXPECT_FALSE(FeatureTable().canPlay());
  // A table has a feature set when every required bit is also set in it: nothing required always
  // passes, 0x1004 lies within 0x1234, and 0x0001 does not.
  EXPECT_TRUE(table.hasFeature(FeatureTable()));
  EXPECT_TRUE(table.hasFeature(tableOf({{0, 0x1004}})));
  EXPECT_FALSE(table.hasFeature(tableOf({{0, 0x0001}})));
}

TEST_F(DialogicObjects, FeatureTableTailComparedOnlyInTheHmpBuild) {
  FeatureTable required;
  reinterpret_cast<unsigned char*>(&required.get())[20] = 0x01;  // inside bytes 18 to 27
  EXPECT_EQ(FeatureTable().hasFeature(required), !Dialogic::kHmp200Build);
  FeatureTable device;
  reinterpret_cast<unsigned char*>(&required.get())[28] = 0x02;  // the last 16-bit field: both builds
  // With this bit the device meets the demand at byte 20, so byte 28 is the only one left unmet
  // and the refusal must come from there.
  reinterpret_cast<unsigned char*>(&device.get())[20] = 0x01;
  EXPECT_FALSE(device.hasFeature(required));
}

TEST_F(DialogicObjects, FeatureTablePrinting) {
  std::ostringstream none;
  none << FeatureTable().get();
  EXPECT_EQ(none.str(), "");

  std::ostringstream text;
  // Fields of zero are left out. 0x0603 has four bits and gives four names; the second bit of
  // 0x0041 has a name only in the HMP build; ft_receive prints its value without names.
  text << tableOf({{0, 0x0603}, {10, 0x0041}, {16, 0x0003}}).get();
  EXPECT_EQ(text.str(), std::string("ft_play=0x0603,FT_ADPCM,FT_PCM,FT_DRT8KHZ,FT_DRT11KHZ ") +
                            (Dialogic::kHmp200Build ? "ft_front_end=0x0041,FT_ANALOG,FT_ANALOG_CID "
                                                    : "ft_front_end=0x0041,FT_ANALOG ") +
                            "ft_receive=0x0003 ");
}

TEST_F(DialogicObjects, FeatureListOfAChannel) {
  VoiceDeviceH handle;
  ASSERT_TRUE(handle.open("dxxxB1C1"));
  FeatureTable table;
  EXPECT_TRUE(table.initFrom(handle));
  FEATURE_TABLE expected{};
  ASSERT_EQ(dx_getfeaturelist(handle, &expected), 0);
  // Compares the whole raw table with one read straight from the library, so a field lost in the
  // wrapper would show.
  EXPECT_EQ(std::memcmp(&table.get(), &expected, sizeof expected), 0);
  EXPECT_FALSE(table.initFrom(4242));
  EXPECT_EQ(m_log->messages(ERROR), (std::vector<std::string>{"Error calling dx_getfeaturelist on media device handle "
                                                              "4242 : " + std::string(ATDV_ERRMSGP(4242))}));
}

TEST_F(DialogicObjects, ApiLoggerNames) {
  EXPECT_EQ(Dialogic::getApiLogger().getName(), "quorvel.pstn.dialogic.api");
  EXPECT_EQ(Dialogic::getSRLApiLogger().getName(), "quorvel.pstn.dialogic.api.SRL");
  EXPECT_EQ(Dialogic::getGlobalCallLogger().getName(), "quorvel.pstn.dialogic.api.GlobalCall");
  EXPECT_EQ(Dialogic::getVoiceApiLogger().getName(), "quorvel.pstn.dialogic.api.Voice");
  EXPECT_EQ(Dialogic::getNCMApiLogger().getName(), "quorvel.pstn.dialogic.api.NCM");
  // Comparing addresses shows that repeated calls give the same logger object and not a copy.
  EXPECT_EQ(&Dialogic::getApiLogger(), &Dialogic::getApiLogger());
}

}  // namespace
}  // namespace Quorvel
