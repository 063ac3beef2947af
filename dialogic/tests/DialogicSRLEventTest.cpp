// SRL events copied off the current event, voice events' names and the
// call-progress outcome in the call engine's words.
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <dlgsim/srl.h>

#include "DialogicTestSupport.h"
#include "VoiceEvent.h"
#if defined(DLGSIM_RELEASE_HMP200)
#include "SRLDeviceInfo.h"
#endif

namespace Quorvel::Dialogic {
namespace {

using Testing::DialogicTest;

std::string srlTextOf(const SRLEvent& event) {
  std::ostringstream text;
  event.write(text);
  return text.str();
}

class DialogicSRLEvents : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    configure("board dm3 DM3 SIM\nvoice slot=100\n");
    m_device = dx_open("dxxxB1C1", 0);
    ASSERT_GE(m_device, 0);
  }
  void TearDown() override {
    dx_close(m_device);
    DialogicTest::TearDown();
  }
  // The injected event becomes this thread's current event.
  void makeCurrent(long type, const std::vector<uint8_t>& data = {}) {
    ASSERT_TRUE(qsim::dlg::injectVoiceEvent(m_device, type, data));
    // The wait must run on the thread that later calls initialize(), since the current event
    // belongs to a thread. The event is already queued, so the 30 seconds are only an upper limit.
    ASSERT_EQ(sr_waitevt(30000), 0);
  }
  // Stays -1 until dx_open() succeeds, as 0 or more counts as an open channel in SetUp().
  int m_device = -1;
};

TEST_F(DialogicSRLEvents, CopiesTheCurrentEventAndItsData) {
  makeCurrent(TDX_PLAY, {1, 2, 3});
  SRLEvent event;
  ASSERT_TRUE(event.initialize());
  EXPECT_EQ(event.getType().getValue(), TDX_PLAY);
  EXPECT_EQ(event.getDevice().getValue(), m_device);
  ASSERT_EQ(event.getDataLength(), 3U);
  EXPECT_EQ(event.getDatap()[2], 3);

  std::unique_ptr<SRLEvent> copy(event.clone());
  // The copy has equal content in a buffer of its own, so either object can be destroyed first.
  EXPECT_NE(copy->getDatap(), event.getDatap());
  EXPECT_EQ(srlTextOf(*copy), srlTextOf(event));
}

TEST_F(DialogicSRLEvents, NoDataOrNoEventLeavesItEmpty) {
  makeCurrent(TDX_PLAY);
  SRLEvent event;
  ASSERT_TRUE(event.initialize());
  // An event without data gives length 0 and a null pointer, so a reader must check before using
  // the data.
  EXPECT_EQ(event.getDataLength(), 0U);
  EXPECT_EQ(event.getDatap(), nullptr);

  // A thread without a current event: everything stays invalid.
  SRLEvent fresh;
  // The test's own thread still has the play event as its current one, so a new thread is needed.
  // join() comes before the checks, so fresh is not read while it is being written.
  std::thread([&fresh] { fresh.initialize(); }).join();
  EXPECT_TRUE(fresh.getType().failed());
  EXPECT_TRUE(fresh.getDevice().failed());
  EXPECT_EQ(fresh.getDatap(), nullptr);
  EXPECT_EQ(srlTextOf(fresh), "evt_type=invalid evt_dev=invalid");
}

TEST_F(DialogicSRLEvents, VoiceEventsNameTheirType) {
  makeCurrent(0x85);
  VoiceEvent event;
  ASSERT_TRUE(event.initialize());
  std::ostringstream expected;
  // The name goes in front of the text that a plain SRL event writes.
  expected << "TDX_CALLP evt_type=0x85 evt_dev=0x" << std::hex << m_device;
  EXPECT_EQ(srlTextOf(event), expected.str());
  // The clone is a VoiceEvent again, so its text keeps the name in front.
  std::unique_ptr<VoiceEvent> copy(event.clone());
  EXPECT_EQ(srlTextOf(*copy), expected.str());
}

TEST_F(DialogicSRLEvents, InitFromTakesOnlyVoiceEvents) {
  makeCurrent(TDX_RECORD, {9});
  SRLEvent recorded;
  recorded.initialize();
  // This event, with its type and its one data byte 9, is the starting point for the cases below.
  VoiceEvent target;
  ASSERT_TRUE(target.initFrom(recorded));
  EXPECT_EQ(target.getType().getValue(), TDX_RECORD);
  EXPECT_EQ(target.getDatap()[0], 9);

  struct Case {
    long type;
    bool known;
  };
  // The known codes do not form one range: 0x8E, 0x8F and 0xA1 are refused, while 0xEE is
  // accepted. 0x9D and 0xA0 count only when isHmp() is true.
  const Case cases[] = {{0x8E, false}, {0x8F, false}, {0x9D, isHmp()}, {0xA0, isHmp()}, {0xEE, true}, {0xA1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    makeCurrent(c.type);
    SRLEvent source;
    source.initialize();
    // Each case starts from a new copy, so one accepted event does not affect the next case.
    VoiceEvent copy = target;
    EXPECT_EQ(copy.initFrom(source), c.known);
    EXPECT_EQ(copy.getType().getValue(), c.known ? c.type : TDX_RECORD);
    // The sources carry no data. Accepting one therefore replaces the byte 9 with nothing, while a
    // refusal must keep the old data along with the old type.
    EXPECT_EQ(copy.getDatap() != nullptr, !c.known);
  }
  VoiceEvent unchanged = target;
  // A default event has an invalid type; it must be refused before its type is used as a number.
  EXPECT_FALSE(unchanged.initFrom(SRLEvent()));
  EXPECT_EQ(unchanged.getType().getValue(), TDX_RECORD);
  EXPECT_STREQ(VoiceEvent::getTypeString(0x8E), "???VoiceEvent?");
  EXPECT_STREQ(VoiceEvent::getTypeString(0x9D), isHmp() ? "TDX_LISTEN" : "???VoiceEvent?");
}

#if defined(DLGSIM_RELEASE_HMP200)
TEST_F(DialogicSRLEvents, DeviceInfoNamesTypes) {
  // 501 and 532 are the outermost named codes here; 500 and 533 lie just outside and get the
  // fallback text.
  EXPECT_STREQ(SRLDeviceInfo::getDeviceTypeString(500), "???SRLDeviceType");
  EXPECT_STREQ(SRLDeviceInfo::getDeviceTypeString(501), "TYPE_R4_VOX_BOARD");
  EXPECT_STREQ(SRLDeviceInfo::getDeviceTypeString(515), "TYPE_SW_DCP");
  EXPECT_STREQ(SRLDeviceInfo::getDeviceTypeString(528), "TYPE_R4_IPM_CHANNEL");
  EXPECT_STREQ(SRLDeviceInfo::getDeviceTypeString(532), "TYPE_R4_PHYSICAL_BOARD");
  EXPECT_STREQ(SRLDeviceInfo::getDeviceTypeString(533), "???SRLDeviceType");

  SRLDEVICEINFO record{};
  std::memset(record.szDevName, 'x', sizeof record.szDevName);  // no terminator in the field
  record.iDevType = 501;
  const SRLDeviceInfo info(record, 2);
  // The name must stop at the field's 12 characters, since a search for a terminator would run on
  // past the field.
  EXPECT_EQ(info.getName(), std::string(12, 'x'));
  std::ostringstream text;
  // The bare record prints no board index, because that number is given to SRLDeviceInfo
  // separately.
  text << info << '|' << record;
  EXPECT_EQ(text.str(), "xxxxxxxxxxxx TYPE_R4_VOX_BOARD physBoardIndex=2|xxxxxxxxxxxx TYPE_R4_VOX_BOARD");
}
#endif

// One reading of the channel and what it must turn into.
struct CallProgressCase {
  // The termination code decides which other reading counts: conntype for CR_CNCT, crtnid for
  // CR_CEPT and CR_FAXTONE. It is 0 in the rows where it plays no part.
  long cpterm;
  long conntype;
  long crtnid;
  int failure;   // -1: invalid
  int connType;  // -1: invalid
  LogLevel level;
  std::string line;
};

TEST_F(DialogicSRLEvents, CallProgressInTheCallEngineWords) {
  const std::string scope = "Dialogic::VoiceEvent::onTDX_CALLP";
  const std::string connErr = scope + " : ATDX_CONNTYPE returned an unexpected value : ";
  const std::string toneErr = scope + " : ATDX_CRTNID returned an unexpected value : ";
  // Each row but the last gives either a failure or a connection type, not both; the last, with an
  // unknown termination, gives neither. Unexpected readings still give a result besides the error
  // line: connection type 9 gives NOTENABLED_CONNECT and tone 300 gives SIT_UNKNOWN_CONN_FAILURE.
  // The meaning of a tone depends on the termination: 260 is normal for CR_CEPT but unexpected for
  // CR_FAXTONE, where it falls back to FAX1_CONNECT.
  std::vector<CallProgressCase> cases = {
      {CR_BUSY, 0, 0, BUSY_CONN_FAILURE, -1, DEBUG, scope + " : CR_BUSY"},
      {CR_NOANS, 0, 0, NO_ANSWER_CONN_FAILURE, -1, DEBUG, scope + " : CR_NOANS"},
      {CR_NORB, 0, 0, NO_RINGBACK_CONN_FAILURE, -1, DEBUG, scope + " : CR_NORB"},
      {CR_STOPD, 0, 0, CALL_PROGRESS_STOPPED_CONN_FAILURE, -1, DEBUG, scope + " : CR_STOPD"},
      {CR_NODIALTONE, 0, 0, NO_DIALTONE_CONN_FAILURE, -1, DEBUG, scope + " : CR_NODIALTONE"},
      {CR_ERROR, 0, 0, CALL_PROGRESS_STOPPED_CONN_FAILURE, -1, DEBUG, scope + " : CR_ERROR"},
      {CR_CNCT, 1, 0, -1, Call::CAD_CONNECT, DEBUG, scope + " : CR_CNCT"},
      {CR_CNCT, 2, 0, -1, Call::LPC_CONNECT, DEBUG, scope + " : CR_CNCT"},
      {CR_CNCT, 3, 0, -1, Call::PVD_CONNECT, DEBUG, scope + " : CR_CNCT"},
      {CR_CNCT, 4, 0, -1, Call::PAMD_CONNECT, DEBUG, scope + " : CR_CNCT"},
      {CR_CNCT, 5, 0, -1, Call::UNKNOWN_CONNECT, DEBUG, scope + " : CR_CNCT"},
      {CR_CNCT, 9, 0, -1, Call::NOTENABLED_CONNECT, ERROR, connErr + "9"},
      {CR_CEPT, 0, 260, SIT_NO_CIRCUIT_FOUND_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 261, SIT_OPERATOR_INTERCEPT_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 262, SIT_VACANT_CIRCUIT_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 263, SIT_REORDER_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 264, SIT_UNKNOWN_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 265, SIT_NO_CIRCUIT_FOUND_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 266, SIT_REORDER_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 267, SIT_INEFFECTIVE_OTHER_CONN_FAILURE, -1, DEBUG, scope + " : CR_CEPT"},
      {CR_CEPT, 0, 300, SIT_UNKNOWN_CONN_FAILURE, -1, ERROR, toneErr + "300"},
      {CR_FAXTONE, 0, 258, -1, Call::FAX1_CONNECT, DEBUG, scope + " : CR_NOFAXTONE"},
      {CR_FAXTONE, 0, 259, -1, Call::FAX2_CONNECT, DEBUG, scope + " : CR_NOFAXTONE"},
      {CR_FAXTONE, 0, 260, -1, Call::FAX1_CONNECT, ERROR, toneErr + "260"},
      {13, 0, 0, -1, -1, ERROR, scope + ": ATDX_CPTERM() : unexpected return value : 13"},
  };
  // One event serves all the rows, because onTDX_CALLP() takes its readings from the channel at
  // each call and not from the event.
  makeCurrent(TDX_CALLP);
  VoiceEvent event;
  ASSERT_TRUE(event.initialize());
  for (const CallProgressCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Without this, a line logged for an earlier row could satisfy the check of a later one with
    // the same text.
    m_log->clear();
    qsim::dlg::device("dxxxB1C1").setCallProgress(c.cpterm, c.conntype, c.crtnid);
    // Both results start valid, with values that no row expects. A -1 below therefore proves that
    // the call made the result invalid, and did not just leave it alone.
    Fallible<ConnectionFailureType> failure = ConnectionFailureType(UNDEF_CONN_FAILURE);
    Fallible<Call::ConnectionType> connType = Call::DISCARDED_CONNECT;
    event.onTDX_CALLP(failure, connType);
    EXPECT_EQ(failure.valid() ? failure.getConstRef().getValue() : -1, c.failure);
    if (failure.valid()) EXPECT_EQ(failure.getConstRef().getImpl(), nullptr);
    EXPECT_EQ(connType.valid() ? connType.getValue() : -1, c.connType);
    EXPECT_TRUE(m_log->contains(c.level, c.line));
    // An unexpected connection type or tone comes after the termination's line.
    if (c.level == ERROR && c.cpterm != 13) {
      const auto debug = m_log->messages(DEBUG);
      EXPECT_EQ(debug.size(), 1U);
    }
  }
}

}  // namespace
}  // namespace Quorvel::Dialogic
