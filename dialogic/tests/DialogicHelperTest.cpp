// The last GlobalCall error's text, CT information, the tone set file check
// and the configuration folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <dlgsim/dx.h>
#include <registry/RegistryStore.h>

#include "DialogicBuild.h"
#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"
#include "DialogicTestSupport.h"

namespace Quorvel {
namespace {

using Testing::DialogicTest;

// The block as the layer prints it, from the library's own answer.
std::string expectedBlock(const GC_INFO& info) {
  // 32 characters hold the longest value: 16 hexadecimal digits for a 64-bit long, plus the
  // terminating zero.
  char value[32];
  char ccValue[32];
  std::snprintf(value, sizeof value, "%x", info.gcValue);
  std::snprintf(ccValue, sizeof ccValue, "%lx", info.ccValue);
  return std::string("gc_ResultInfo message : \ngcValue=0x") + value + "\ngcMsg=" + info.gcMsg +
         "\nccLibId=" + std::to_string(info.ccLibId) + "\nccLibName=" + info.ccLibName + "\nccValue=0x" + ccValue +
         "\nccMsg=" + info.ccMsg + "\nadditionalInfo=" + info.additionalInfo;
}

// The product id is padded to eight hexadecimal digits and the other fields to two, so a product
// id of 0x1F is printed as 0x0000001F. The leading space joins the text to the device part that
// the tests put in front.
std::string ctText(const ct_devinfo& info) {
  char text[200];
  std::snprintf(text, sizeof text,
                " ctinfo: ct_prodid = 0x%08X ct_devfamily = 0x%02X ct_devmode = 0x%02X ct_nettype = 0x%02X"
                " ct_busmode = 0x%02X ct_busencoding = 0x%02X",
                info.ct_prodid, info.ct_devfamily, info.ct_devmode, info.ct_nettype, info.ct_busmode,
                info.ct_busencoding);
  return text;
}

// Gives each test an empty registry store of its own in addition to the base fixture, so that a
// registry lookup finds only what the test has written.
class DialogicHelpers : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    m_store = std::make_shared<registry::RegistryStore>();
    registry::RegistryStore::setInstance(m_store);
  }
  void TearDown() override {
    // The store is installed globally; taking it out here keeps one test's entries from reaching
    // the next.
    registry::RegistryStore::setInstance(nullptr);
    DialogicTest::TearDown();
  }
  // A Springware span with voice (no CT information of its own in either
  // build) and a DM3 span that answers itself.
  static void configureSpans() {
    // The order of the boards gives the device names: the Springware span is dtiB1 with the voice
    // channels of dxxxB1, and the DM3 span is dtiB2.
    configure("board springware Springware SIM-SW\nspan isdn e1 slot=0\nvoice slot=100\n"
              "board dm3 DM3 SIM-DM3\nspan isdn e1 slot=40\n");
  }
  std::shared_ptr<registry::RegistryStore> m_store;
  // A refused open with a chosen error; the block the library then reports.
  GC_INFO failOpen(int error) {
    qsim::dlg::fail("gc_OpenEx", qsim::dlg::Fault{.error = error});
    LINEDEV line = 0;
    EXPECT_NE(gc_OpenEx(&line, ":N_dtiB1T1", EV_ASYNC, nullptr), 0);
    // Read directly after the refused open, because the library reports only its latest error. The
    // texts in the result belong to the library, so a test has to use them before its next
    // GlobalCall call.
    GC_INFO info{};
    EXPECT_EQ(gc_ErrorInfo(&info), 0);
    return info;
  }
};

TEST_F(DialogicHelpers, LastGlobalCallErrorPrintsTheBlockLineByLine) {
  const GC_INFO info = failOpen(EGC_SIM_INUSE);
  // Turned into a string of its own right away, while the library's texts are still valid.
  const std::string block = expectedBlock(info);
  // Pins the number format without relying on expectedBlock: 9002 is printed as 0x232a.
  EXPECT_NE(block.find("gcValue=0x232a\n"), std::string::npos) << block;
  EXPECT_EQ(getLastGlobalCallError(), "GlobalCall Error Info\n" + block);
  // A call reference adds its state: "???" when the query fails, as it does
  // for every call in the simulation, else the state's name.
  Testing::setCallState(0x4);
  EXPECT_EQ(getLastGlobalCallError(Fallible<long>(0x2A)),
            "GlobalCall Error Info\n" + block + "\n Current GC state: GCST_CONNECTED");
  Testing::setCallState(-1);
  // Although the state query fails, the block still shows the error of the open.
  EXPECT_EQ(getLastGlobalCallError(Fallible<long>(0x2A)), "GlobalCall Error Info\n" + block + "\n Current GC state: ???");
}

TEST_F(DialogicHelpers, TheBlockSurvivesTheNextGlobalCallCall) {
  failOpen(EGC_UNSUPPORTED);
  // Created before the next call on purpose. The object has to keep its own copy of the texts,
  // because gc_GetCallState replaces both them and the error; printing it afterwards must still
  // show 0xa, the value of EGC_UNSUPPORTED.
  const Dialogic::GcErrorInfo error;
  int state = 0;
  gc_GetCallState(1, &state);  // frees the library's texts, and fails with another error
  std::ostringstream text;
  text << error;
  EXPECT_NE(text.str().find("gcValue=0xa\n"), std::string::npos) << text.str();
  EXPECT_EQ(error.getValue(), EGC_UNSUPPORTED);
}

TEST_F(DialogicHelpers, FailedErrorInformation) {
  failOpen(EGC_SIM_INUSE);
  // Set only after failOpen, which itself needs gc_ErrorInfo to succeed. From here on the error
  // text is a fixed sentence instead of the block, and a warning is logged.
  Testing::setGcErrorInfoFails(true);
  EXPECT_EQ(getLastGlobalCallError(), "GlobalCall Error Info\nGC_INFO is invalid, gc_ErrorInfo probably failed");
  EXPECT_TRUE(m_log->contains(WARN, "gc_ErrorInfo failed"));
  EXPECT_FALSE(Dialogic::GcErrorInfo().isValid());
}

// The block prints some values in hexadecimal. If that setting stayed on the stream, the 10
// written after it would come out as "a".
TEST_F(DialogicHelpers, TheStreamKeepsItsFormat) {
  const GC_INFO info = failOpen(EGC_SIM_INUSE);
  std::ostringstream text;
  text << info << " " << 10;
  EXPECT_EQ(text.str().substr(text.str().size() - 3), " 10");
}

TEST_F(DialogicHelpers, DeviceErrorPrintsBothParts) {
  // The failed open returns no handle to ask about, so the error is looked up on SRL_DEVICE, which
  // prints as 0.
  EXPECT_EQ(dx_open("dxxxB99C1", 0), -1);
  std::ostringstream text;
  text << Dialogic::ATDVError(SRL_DEVICE);
  EXPECT_EQ(text.str(), "ATDV_LASTERR(0)=" + std::to_string(ATDV_LASTERR(SRL_DEVICE)) + ",ATDV_ERRMSGP(0)=" +
                            ATDV_ERRMSGP(SRL_DEVICE));
  EXPECT_EQ(getDxErrno(), EDX_SIM_BADDEV);
}

// When gc_GetCTInfo is not supported for a line, the function asks the line's voice device, and if
// there is none, its network device. The first line is opened with a voice channel, the second
// without, so each row takes one of the two ways.
TEST_F(DialogicHelpers, UnsupportedLineAnswersWithItsVoiceElseNetworkDevice) {
  configureSpans();
  const struct {
    const char* device;
    // This and the next pointer fetch the expected answer straight from the library, so the test
    // does not repeat the choice made by the function.
    int (*handleOf)(LINEDEV, int*);
    int (*ctInfoOf)(int, CT_DEVINFO*);
    const char* asked;  // the last API line before the answer
  } cases[] = {
      {":N_dtiB1T1:P_ISDN:V_dxxxB1C1", gc_GetVoiceH, dx_getctinfo, ", &iVoiceDeviceHandle)"},
      {":N_dtiB1T2:P_ISDN", gc_GetNetworkH, dt_getctinfo, ", &iiNetworkDeviceHandle)"},
  };
  for (const auto& c : cases) {
    const LINEDEV line = openLine(c.device);
    int handle = 0;
    ASSERT_EQ(c.handleOf(line, &handle), 0);
    ct_devinfo expected{};
    ASSERT_EQ(c.ctInfoOf(handle, &expected), 0);
    m_log->clear();

    // Both structures start zeroed, so the byte comparison is not disturbed by bytes the library
    // leaves alone.
    ct_devinfo info{};
    EXPECT_TRUE(getDialogicLineDevCTInfo(line, info)) << c.device;
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0) << c.device;
    const std::vector<std::string> api = m_log->messages(DEBUG);
    // Only the end of the message is compared: the line number, then the text for the handle that
    // was asked for.
    EXPECT_NE(std::find_if(api.begin(), api.end(),
                           [&](const std::string& m) { return m.ends_with(std::to_string(line) + c.asked); }),
              api.end())
        << c.device;
    EXPECT_TRUE(m_log->contains(DEBUG, "Line dev " + std::to_string(line) + ctText(expected))) << c.device;
    // The unsupported first query is an expected step and must not be reported as an error.
    EXPECT_TRUE(m_log->messages(ERROR).empty()) << c.device;
  }
}

TEST_F(DialogicHelpers, DM3LineAnswersItself) {
  configureSpans();
  const LINEDEV line = openLine(":N_dtiB2T1:P_ISDN");
  ct_devinfo expected{};
  ASSERT_EQ(gc_GetCTInfo(line, &expected), 0);
  m_log->clear();
  ct_devinfo info{};
  EXPECT_TRUE(getDialogicLineDevCTInfo(line, info));
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
  // Since gc_GetCTInfo succeeded, the detour through the voice device must not be taken.
  EXPECT_FALSE(m_log->contains(DEBUG, "gc_GetVoiceH(" + std::to_string(line) + ", &iVoiceDeviceHandle)"));
}

// 4242 is not an open device, which is a different error from an unsupported query, so there is no
// second attempt: exactly one ERROR line, and the answer is false.
TEST_F(DialogicHelpers, OtherErrorsFail) {
  ct_devinfo info{};
  EXPECT_FALSE(getDialogicLineDevCTInfo(4242, info));
  const std::vector<std::string> errors = m_log->messages(ERROR);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests only the beginning of the text; the details of the error follow it
  // and are left open.
  EXPECT_EQ(errors[0].rfind("Error calling gc_GetCTInfo on line dev 4242 : GlobalCall Error Info\n", 0), 0u)
      << errors[0];

  m_log->clear();
  EXPECT_FALSE(getDialogicMediaDeviceCTInfo(4242, info));
  EXPECT_FALSE(getDialogicNetworkDeviceCTInfo(4242, info));
  const std::string text = ATDV_ERRMSGP(4242);
  EXPECT_EQ(m_log->messages(ERROR),
            (std::vector<std::string>{"Error calling dx_getctinfo on media device handle 4242 : " + text,
                                      "Error calling dt_getctinfo on network device handle 4242 : " + text}));
}

TEST_F(DialogicHelpers, VoiceDeviceLine) {
  configureSpans();
  const int voice = dx_open("dxxxB1C2", 0);
  ASSERT_GT(voice, 0);
  ct_devinfo info{};
  EXPECT_TRUE(getDialogicMediaDeviceCTInfo(voice, info));
  EXPECT_TRUE(m_log->contains(DEBUG, "Media Device handle " + std::to_string(voice) + ctText(info)));
  dx_close(voice);
}

// Statuses 1 and 144 to 146 answer false; 0, 147 and the unknown 7 answer true. The warning about
// the obsolete file comes last for every status except 147, where the feature is off.
TEST_F(DialogicHelpers, ToneSetFileStatusTable) {
  const std::string obsolete =
      "TSF file obsolete.  Disable TSF feature in Dialogic Configuration Manager and use the "
      "global_tone_definitions.conf file located into the config folder.";
  struct Case {
    int status;
    bool result;
    std::vector<std::pair<LogLevel, std::string>> lines;
  };
  const Case hmp[] = {
      {0, true, {{DEBUG, "TSF file (tone definitions) loaded successfully"}, {WARN, obsolete}}},
      {147, true, {{DEBUG, "TSF feature is not enabled in Dialogic Configuration Manager"}}},
      {1, false, {{ERROR, "TSF file loading: General system error loading PBXpert.DLL"}, {WARN, obsolete}}},
      {144, false, {{ERROR, "TSF file loading: Cannot find PBXpert registry entry"}, {WARN, obsolete}}},
      {145, false, {{ERROR, "Downloadable TSF filename in registry invalid or does not exist"}, {WARN, obsolete}}},
      {146, false, {{ERROR, "Downloadable TSF file does not contain valid consolidated data"}, {WARN, obsolete}}},
      {7, true, {{WARN, "Unknown dx_TSFStatus return code: 7"}, {WARN, obsolete}}},
  };
  for (const Case& c : hmp) {
    // The simulated boards answer 0, 1 and 144 to 147 only: another comes from the test's stand-in.
    const bool known = c.status == 0 || c.status == 1 || (c.status >= 144 && c.status <= 147);
    // For 7 the board is set up with 0 and the test's own answer takes over; for the others -1
    // leaves the board's answer in force.
    configure("board dm3 DM3 SIM tsf=" + std::to_string(known ? c.status : 0) + "\nvoice slot=100\n");
    Testing::setTsfStatus(known ? -1 : c.status);
    // Taken after configure, so that a difference can only come from checkTSFStatus.
    const uint64_t before = qsim::dlg::journal().lastSequence();
    m_log = std::make_unique<Testing::LogCapture>("quorvel.pstn.dialogic.helpers", DEBUG);
    const bool result = checkTSFStatus();
    std::vector<std::pair<LogLevel, std::string>> lines;
    for (const Testing::CapturedEvent& event : m_log->events()) lines.emplace_back(event.level, event.message);
    if (Dialogic::kHmp200Build) {
      EXPECT_EQ(result, c.result) << c.status;
      // Compares the complete list, so an extra line, a missing one or a different order fails.
      EXPECT_EQ(lines, c.lines) << c.status;
    } else {
      // The other build answers true, logs nothing and does not even ask the library, as the
      // unchanged journal shows.
      EXPECT_TRUE(result) << c.status;
      EXPECT_TRUE(lines.empty()) << c.status;
      EXPECT_EQ(qsim::dlg::journal().lastSequence(), before);
    }
  }
}

// The alarm calls carry their arguments to the board software; a refusal
// is logged with the GlobalCall error and answered false.
TEST_F(DialogicHelpers, AlarmCallsCarryTheirArgumentsOrFailWithTheError) {
  EXPECT_TRUE(setAlarmFlowAsFirstAndLastBlocking(7));
  const std::vector<qsim::JournalEntry> flow = qsim::dlg::journal().latest(1, "gc_SetAlarmFlow");
  ASSERT_EQ(flow.size(), 1u);
  EXPECT_EQ(flow[0].field("aso"), "7");
  EXPECT_EQ(flow[0].field("flow"), "1");
  // The flag becomes the number after the alarm: 4321=1 for blocking, 4321=0 for not blocking.
  // Line device 0 and type 512 are the same in both cases.
  for (const bool blocking : {true, false}) {
    EXPECT_TRUE(setAlarmBlockingMode(4321, 7, blocking));
    const std::vector<qsim::JournalEntry> set = qsim::dlg::journal().latest(1, "gc_SetAlarmConfiguration");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].field("linedev"), "0");
    EXPECT_EQ(set[0].field("aso"), "7");
    EXPECT_EQ(set[0].field("alarms"), blocking ? "4321=1" : "4321=0");
    EXPECT_EQ(set[0].field("type"), "512");
  }
  EXPECT_TRUE(m_log->messages(ERROR).empty());

  // Each refusal is armed just before its call, and the two ERROR lines are expected in the order
  // of the calls.
  qsim::dlg::fail("gc_SetAlarmFlow", qsim::dlg::Fault{.error = EGC_SIM_BADARG});
  EXPECT_FALSE(setAlarmFlowAsFirstAndLastBlocking(9));
  qsim::dlg::fail("gc_SetAlarmConfiguration", qsim::dlg::Fault{.error = EGC_SIM_BADARG});
  EXPECT_FALSE(setAlarmBlockingMode(12, 9, true));
  const std::vector<std::string> errors = m_log->messages(ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Error calling gc_SetAlarmFlow() for ALARM_SOURCE_ID 9 GlobalCall Error Info\n", 0), 0u)
      << errors[0];
  EXPECT_EQ(errors[1].rfind("Error calling gc_SetAlarmConfiguration() for alarm number 12 ALARM_SOURCE_ID 9 "
                            "GlobalCall Error Info\n",
                            0),
            0u)
      << errors[1];
}

// With no entry the function answers false and names the key and value it looked for. Once the
// entry exists, a missing final separator is added, so a file name can be appended directly.
TEST_F(DialogicHelpers, ReadsTheRegistryAndAddsTheSeparator) {
  std::string dir;
  EXPECT_FALSE(getDialogicConfigDir(dir));
  EXPECT_EQ(m_log->messages(ERROR),
            (std::vector<std::string>{"Cannot find registry entry for Dialogic config directory. Key name: "
                                      "SOFTWARE\\Dialogic\\Configuration Value Name: DLCFGPATH"}));
  m_store->setValue("SOFTWARE\\Dialogic\\Configuration", "DLCFGPATH", "/opt/board/cfg");
  EXPECT_TRUE(getDialogicConfigDir(dir));
  EXPECT_EQ(dir, "/opt/board/cfg/");
}

}  // namespace
}  // namespace Quorvel
