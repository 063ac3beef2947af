/*
 * Exercises the simulated Global Call line devices: opening by device string, refusals, closing,
 * stopping, injected faults, bus listening and information elements. Lines are opened through
 * openLine unless the open itself is under test; then gc_OpenEx is called directly and its events
 * are taken from the queue in order. Errors are read back right after the call that failed,
 * through lastGcError where the general code is enough. Expected values branch on isHmp(), since
 * the two default inventories differ in protocols, spans and error codes.
 */
#include "DlgSimTestSupport.h"
#include "simmedia/Log.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class LineDeviceTest : public DlgSimTest {
protected:
  int lastGcError() {
    GC_INFO info{};
    EXPECT_EQ(gc_ErrorInfo(&info), 0);
    return info.gcValue;
  }
  // The default inventory's span protocols: DNI has a CAS span first.
  std::string firstSpanProtocol() const { return isHmp() ? "ISDN" : "CAS"; }
  std::string isdnSpan() const { return isHmp() ? "dtiB1" : "dtiB2"; }
};

}  // namespace

TEST_F(LineDeviceTest, EachDeviceStringFormOpensWithItsUserAttributeThenUnblocks) {
  std::vector<std::string> forms = {":N_dtiB1T1", ":N_dtiB1T2:P_" + firstSpanProtocol(),
                                    ":N_dtiB1T3:V_dxxxB1C1", ":N_" + isdnSpan() + ":P_ISDN"};
  if (!isHmp()) forms.push_back(":V_dxxxB15C1:P_ANALOG");
  // Only the addresses matter: each open passes a different one, which must come back in its
  // event. Eight elements are enough for the five forms at most.
  int attributes[8] = {};
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i]);
    LINEDEV line = 0;
    ASSERT_EQ(gc_OpenEx(&line, forms[i].c_str(), EV_ASYNC, &attributes[i]), 0);
    const METAEVENT opened = nextEvent();
    EXPECT_EQ(opened.evttype, GCEV_OPENEX);
    EXPECT_EQ(opened.linedev, line);
    EXPECT_EQ(opened.usrattr, &attributes[i]);
    EXPECT_EQ(opened.flags & GCME_GC_EVENT, static_cast<unsigned long>(GCME_GC_EVENT));
    EXPECT_EQ(nextEvent().evttype, GCEV_UNBLOCKED);
    EXPECT_EQ(gc_Close(line), 0);
    // The first close ends the handle, so closing the same value again is refused.
    EXPECT_EQ(gc_Close(line), GC_ERROR);
  }
}

TEST_F(LineDeviceTest, BadOpensAreRefusedAndLoseNothing) {
  const LINEDEV held = openLine(":N_dtiB1T5");
  const struct {
    std::string device;
    int error;
  } refused[] = {{":N_dtiB9T1", EGC_SIM_BADDEVICE},
                 {"N_dtiB1T1", EGC_SIM_BADDEVICE},
                 {":N_dtiB1T1:P_" + firstSpanProtocol() + ":P_x", EGC_SIM_BADDEVICE},
                 {":N_dtiB1T1:P_WRONG", EGC_SIM_BADARG},
                 {":N_dtiB1T5", EGC_SIM_INUSE},
                 {":N_dtiB1T6:V_dxxxB99C1", EGC_SIM_BADDEVICE},
                 {":V_dxxxB1C1", EGC_SIM_BADDEVICE}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.device);
    // A marker value: finding -7 afterwards shows that a refused open left the caller's variable
    // alone.
    LINEDEV line = -7;
    EXPECT_EQ(gc_OpenEx(&line, c.device.c_str(), EV_ASYNC, nullptr), GC_ERROR);
    EXPECT_EQ(lastGcError(), c.error);
    EXPECT_EQ(line, -7);
  }
  EXPECT_EQ(sr_waitevt(0), SR_TMOUT) << "a refused open posts nothing";
  EXPECT_EQ(gc_Close(held), 0);
  EXPECT_GT(openLine(":N_dtiB1T5"), 0) << "a closed line's time slot opens again";
}

TEST_F(LineDeviceTest, StopClosesAndCountsTheLinesLeftOpen) {
  openLine(":N_dtiB1T1");
  // Three lines are opened and one is closed again, so the stop has to find two left, T1 and T3.
  const LINEDEV closed = openLine(":N_dtiB1T2");
  openLine(":N_dtiB1T3");
  EXPECT_EQ(gc_Close(closed), 0);
  std::vector<std::string> warnings;
  qsim::setLogSink([&warnings](qsim::LogLevel level, const std::string& text) {
    if (level == qsim::LogLevel::Warn) warnings.push_back(text);
  });
  ASSERT_EQ(gc_Stop(), 0);
  qsim::setLogSink(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("2 line device(s) left open"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(":N_dtiB1T1"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find(":N_dtiB1T2"), std::string::npos) << "closed before the stop";
  EXPECT_EQ(counters().linesLeftOpen, 2u);
  EXPECT_EQ(counters().handles, 0u);
  // Leaves the library started, as the test found it.
  ASSERT_EQ(gc_Start(nullptr), 0);
}

TEST_F(LineDeviceTest, AnAcceptedOpenMayFailLaterWithTheChosenEvent) {
  // With a failEvent the call itself succeeds and the error arrives later, in the event; the line
  // it handed out must still be closed. The second fault below has no failEvent, so there
  // gc_OpenEx returns the error at once.
  fail("gc_OpenEx", Fault{.error = EGC_SIM_INUSE, .failEvent = GCEV_OPENEX_FAIL});
  LINEDEV line = 0;
  ASSERT_EQ(gc_OpenEx(&line, ":N_dtiB1T1", EV_ASYNC, nullptr), 0);
  const METAEVENT failed = nextEvent();
  EXPECT_EQ(failed.evttype, GCEV_OPENEX_FAIL);
  GC_INFO result{};
  ASSERT_EQ(gc_ResultInfo(const_cast<METAEVENT*>(&failed), &result), 0);
  EXPECT_EQ(result.gcValue, EGC_SIM_INUSE);
  EXPECT_EQ(gc_Close(line), 0);
  fail("gc_OpenEx", Fault{.error = EGC_SIM_BADARG});
  EXPECT_EQ(gc_OpenEx(&line, ":N_dtiB1T1", EV_ASYNC, nullptr), GC_ERROR);
  EXPECT_EQ(lastGcError(), EGC_SIM_BADARG);
}

TEST_F(LineDeviceTest, TheLineReportsItsDevicesAndListensOnTheBus) {
  const LINEDEV line = openLine(":N_dtiB1T4:V_dxxxB1C4");
  int voice = 0, network = 0;
  ASSERT_EQ(gc_GetVoiceH(line, &voice), 0);
  ASSERT_EQ(gc_GetNetworkH(line, &network), 0);
  EXPECT_STREQ(ATDV_NAMEP(voice), "dxxxB1C4");
  EXPECT_STREQ(ATDV_NAMEP(network), "dtiB1T4");
  CT_DEVINFO info{};
  if (isHmp()) {
    ASSERT_EQ(gc_GetCTInfo(line, &info), 0);
    EXPECT_EQ(info.ct_devfamily, CT_DFDM3);
  } else {
    EXPECT_EQ(gc_GetCTInfo(line, &info), GC_ERROR);
    EXPECT_EQ(lastGcError(), EGC_UNSUPPORTED);
    ASSERT_EQ(dt_getctinfo(network, &info), 0);
    EXPECT_EQ(info.ct_devfamily, CT_DFSPRINGWARE);
  }
  long slot = -1;
  SC_TSINFO slots{1, &slot};
  ASSERT_EQ(gc_GetXmitSlot(line, &slots), 0);
  // The fourth time slot of the first span sends on bus slot 3, as bus slots count from 0 here.
  EXPECT_EQ(slot, 3);
  long peer = 2000;
  SC_TSINFO listen{1, &peer};
  ASSERT_EQ(gc_Listen(line, &listen, EV_SYNC), 0);
  EXPECT_EQ(device("dtiB1T4").listening(), 2000);
  // The synchronous listen above leaves no event behind, so the next one queued must come from
  // this asynchronous call.
  ASSERT_EQ(gc_UnListen(line, EV_ASYNC), 0);
  EXPECT_EQ(nextEvent().evttype, GCEV_UNLISTEN);
  EXPECT_FALSE(device("dtiB1T4").listening());
  EXPECT_EQ(gc_Close(line), 0);
  EXPECT_EQ(ATDV_NAMEP(voice), nullptr) << "the line's own handles close with it";
}

TEST_F(LineDeviceTest, InformationElementsAccumulateAndAreReadWithTheirEventOnly) {
  const LINEDEV line = openLine(":N_" + isdnSpan() + "T1");
  IE_BLK block{};
  block.length = 3;
  block.data[0] = 0x04, block.data[1] = 0x01, block.data[2] = 0x90;
  GC_IE_BLK ies{nullptr, &block};
  ASSERT_EQ(gc_SetInfoElem(line, &ies), 0);
  ASSERT_EQ(gc_SetInfoElem(line, &ies), 0);
  EXPECT_EQ(pendingIes(line), (std::vector<uint8_t>{4, 1, 0x90, 4, 1, 0x90}));
  // Six octets are already pending, and 6 + 255 = 261 is one over the limit. The refused call adds
  // nothing, so the size stays 6.
  block.length = 255;
  EXPECT_EQ(gc_SetInfoElem(line, &ies), GC_ERROR) << "past 260 octets";
  EXPECT_EQ(pendingIes(line).size(), 6u);

  ASSERT_TRUE(injectGcEvent(line, GCEV_OFFERED, 0x2A, {0x70, 0x02, 0x81, 0x35}));
  ASSERT_TRUE(injectGcEvent(line, GCEV_CALLINFO, 0x2A));
  METAEVENT offered = nextEvent();
  EXPECT_EQ(offered.crn, 0x2A);
  IE_BLK read{};
  ASSERT_EQ(gc_GetSigInfo(line, reinterpret_cast<char*>(&read), U_IES, &offered), 0);
  EXPECT_EQ(read.length, 4);
  EXPECT_EQ(read.data[3], 0x35);
  // Taking the next event makes it the current one; the elements of the earlier event can then no
  // longer be read, though its METAEVENT is still held here.
  METAEVENT info = nextEvent();
  EXPECT_EQ(gc_GetSigInfo(line, reinterpret_cast<char*>(&read), U_IES, &offered), GC_ERROR)
      << "the offered event is no longer current";
  EXPECT_EQ(gc_GetSigInfo(line, reinterpret_cast<char*>(&read), U_IES, &info), GC_ERROR);
  // lastGcError gives only gcValue, while this check also needs ccValue, which differs between the
  // platforms.
  GC_INFO error{};
  gc_ErrorInfo(&error);
  EXPECT_EQ(error.gcValue, EGC_CCLIBSPECIFIC);
  EXPECT_EQ(error.ccValue, isHmp() ? 0x8010 : 0x303);
  // The event is still the current one; only its call reference is cleared, which must give
  // another error than the missing elements did.
  info.crn = 0;
  EXPECT_EQ(gc_GetSigInfo(line, reinterpret_cast<char*>(&read), U_IES, &info), GC_ERROR);
  EXPECT_EQ(lastGcError(), EGC_INVCRN);
}
