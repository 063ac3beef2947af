/*
 * Runs scenarios of the Global Call API on one simulated ISDN T1 line while a simulated far end
 * plays the network. The API side goes through the gc_ functions on `line`; the other side goes
 * through `far`, which places offers, answers, hangs up, follows a scripted policy and records the
 * Q.931 messages on the wire. Both share one simulated clock and one event queue: `advance` moves
 * the time in milliseconds, and `queued` takes out what has become due, so each drain starts the
 * next assertion from an empty queue. A call is dropped before it is released, and only the
 * release frees its reference.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DlgSimTestSupport.h"
#include "dlgsim/farend.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

// Plain copy of one event, so a test can compare events after the queue has moved on. The result
// fields stay zero or empty when the event has no result info, and `ies` stays empty when it
// carries no information elements.
struct Seen {
  long type = 0;
  long crn = 0;
  int gcValue = 0;
  long ccValue = 0;
  std::string ccMsg;
  std::vector<uint8_t> ies;
};

// The bool parameter serves only the TEST_P below. The TEST_F tests share the fixture and must not
// call GetParam, which fails in a test that has no parameter.
class CallControlTest : public DlgSimTest, public ::testing::WithParamInterface<bool> {
protected:
  // The order matters: the inventory must be configured before the channel can be opened, and
  // gc_WaitCall then arms the line, without which the far end's offers are refused.
  void SetUp() override {
    DlgSimTest::SetUp();
    Inventory inventory;
    std::string error;
    // The same tests cover both board families. isHmp picks the DM3 flavour, and the few places
    // where the families differ ask it again.
    const std::string family = isHmp() ? "dm3 DM3" : "springware Springware";
    ASSERT_TRUE(parseInventory("board " + family + " SIM-ISDN\nspan isdn t1 slot=0\n", inventory, error)) << error;
    ASSERT_TRUE(configure(inventory));
    line = openLine(":N_dtiB1T5:P_ISDN");
    ASSERT_EQ(gc_WaitCall(line, nullptr, nullptr, -1, EV_ASYNC), 0);
  }

  // Closes whatever handle `line` holds, so a test that closes or reconfigures the line must store
  // a freshly opened handle there before it ends. Other lines a test opens are its own to close.
  void TearDown() override {
    EXPECT_EQ(gc_Close(line), 0);
    DlgSimTest::TearDown();
  }

  // Every event already queued: nothing waits.
  static std::vector<Seen> queued() {
    std::vector<Seen> out;
    // A zero timeout makes sr_waitevt return at once. Zero means an event was taken; anything else
    // ends the loop, so simulated time does not move here.
    while (sr_waitevt(0) == 0) {
      METAEVENT meta{};
      EXPECT_EQ(gc_GetMetaEvent(&meta), 0);
      Seen seen{.type = meta.evttype, .crn = meta.crn};
      GC_INFO info{};
      if (gc_ResultInfo(&meta, &info) == 0) {
        seen.gcValue = info.gcValue;
        seen.ccValue = info.ccValue;
        seen.ccMsg = info.ccMsg;
      }
      // The block is filled as raw characters and copied into an IE_BLK, because a char array need
      // not have the alignment the struct needs. Its size is enough only because offers with too
      // many element octets are refused, which the first test checks.
      char block[sizeof(IE_BLK)] = {};
      if (gc_GetSigInfo(meta.linedev, block, U_IES, &meta) == 0) {
        IE_BLK ies{};
        std::memcpy(&ies, block, sizeof ies);
        seen.ies.assign(ies.data, ies.data + ies.length);
      }
      out.push_back(seen);
    }
    return out;
  }
  static std::vector<long> types(const std::vector<Seen>& events) {
    std::vector<long> out;
    for (const Seen& seen : events) out.push_back(seen.type);
    return out;
  }
  // Call this straight after the failing function, since it reports the latest failure and another
  // API call in between could replace it.
  static int lastError() {
    GC_INFO info{};
    EXPECT_EQ(gc_ErrorInfo(&info), 0);
    return info.gcValue;
  }
  // The timeout is in seconds although `advance` counts milliseconds: 5 here runs out at
  // advance(5000). Uses EXPECT, as ASSERT macros work only in functions returning void; on failure
  // the caller gets a reference of 0.
  CRN makeCall(const std::string& number, int timeout = 0) {
    CRN crn = 0;
    EXPECT_EQ(gc_MakeCall(line, &crn, number.c_str(), nullptr, timeout, EV_ASYNC), 0);
    return crn;
  }
  // Far-end offers return the new call's reference, or 0 when the line refuses. Tests that want a
  // refusal call far.offer directly and read its reason.
  CRN offered(const Offer& offer = {.ani = "5551000", .dnis = "8001"}) {
    const long crn = far.offer(offer);
    EXPECT_NE(crn, 0);
    return crn;
  }
  // Stores elements on the line for the next message it sends; they are used up by that message.
  // The octets must fit in the data array of IE_BLK, as the copy has no bound of its own.
  void setIes(const std::vector<uint8_t>& octets) {
    IE_BLK ies{};
    ies.length = static_cast<short>(octets.size());
    std::copy(octets.begin(), octets.end(), ies.data);
    GC_IE_BLK block{nullptr, &ies};
    ASSERT_EQ(gc_SetInfoElem(line, &block), 0);
  }
  // The call-control value of a Q.931 cause differs by family: cause 17 reads as 17 on DM3 but as
  // 0x200 | 0x11 = 0x211 on Springware.
  long causeCc(int cause) const { return isHmp() ? cause : (0x200 | cause); }

  LINEDEV line = 0;
  // The far end's view of the same channel that `line` opens as dtiB1T5. It is addressed by name,
  // not by handle, so it stays usable when the line is closed and reopened.
  Line far = Line::at("B1-T5");
};

TEST_F(CallControlTest, InboundCallOffersAcceptsAnswersDropsAndReleasesWithTheFarEndSeeingEachMessage) {
  ASSERT_EQ(gc_SetEvtMsk(line, GCMSK_DETECTED, GCACT_ADDMSK), 0);
  // 300 hex digits are 150 octets, or 152 with the identifier and length. One such element would
  // fit in 260 octets, but two make 304.
  const std::string big(300, 'a');
  std::string why;
  EXPECT_EQ(far.offer({.ies = {{.id = 0x7e, .hex = big}, {.id = 0x7f, .hex = big}}}, &why), 0);
  EXPECT_EQ(why, "the elements exceed 260 octets") << "what gc_GetSigInfo hands over must fit";
  // 33 digits is one over the limit, and the same limit holds for outgoing calls. None of these
  // refusals uses up a call reference, as the first real call still gets 0x101.
  EXPECT_EQ(far.offer({.dnis = std::string(33, '1')}, &why), 0);
  EXPECT_EQ(why, "a number longer than 32 digits");
  CRN refused = 0;
  EXPECT_EQ(gc_MakeCall(line, &refused, std::string(33, '1').c_str(), nullptr, 0, EV_ASYNC), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_SIM_BADARG);
  const CRN crn = offered({.ani = "5551000", .dnis = "8001", .ies = {{.codeset = 6, .id = 0x28, .hex = "4142"}}});
  EXPECT_EQ(crn, 0x101);
  // Elements outside codeset 0 are preceded by a shift octet: 0x90 | 6 = 0x96 switches to codeset
  // 6, then follow identifier 0x28, length 2 and the two octets 0x41 0x42.
  const std::vector<uint8_t> carried = {0x96, 0x28, 0x02, 0x41, 0x42};
  const std::vector<Seen> offer = queued();
  ASSERT_EQ(types(offer), (std::vector<long>{GCEV_DETECTED, GCEV_OFFERED}));
  EXPECT_EQ(offer[1].crn, crn);
  EXPECT_EQ(offer[1].ies, carried);
  char ani[64] = {}, dnis[64] = {};
  ASSERT_EQ(gc_GetANI(crn, ani), 0);
  ASSERT_EQ(gc_GetDNIS(crn, dnis), 0);
  EXPECT_STREQ(ani, "5551000");
  EXPECT_STREQ(dnis, "8001");

  // Must precede gc_AcceptCall, whose ALERTING takes the elements. The CONNECT that follows then
  // goes out without any.
  setIes({0x1e, 0x02, 0x81, 0x88});
  ASSERT_EQ(gc_AcceptCall(crn, 0, EV_ASYNC), 0);
  ASSERT_EQ(gc_AnswerCall(crn, 0, EV_ASYNC), 0);
  ASSERT_EQ(gc_DropCall(crn, 17, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_ACCEPT, GCEV_ANSWERED, GCEV_DROPCALL, GCEV_RELEASECALL}));

  // The record is cumulative and holds both directions, with fromLine telling them apart. One call
  // gives five messages: the far end's SETUP and the line's four replies.
  const std::vector<WireMessage> wire = far.messages();
  ASSERT_EQ(wire.size(), 5u);
  EXPECT_EQ(wire[0].type, "SETUP");
  EXPECT_FALSE(wire[0].fromLine);
  EXPECT_EQ(wire[0].called, "8001");
  EXPECT_EQ(wire[1].type, "ALERTING");
  EXPECT_EQ(wire[1].ies, (std::vector<uint8_t>{0x1e, 0x02, 0x81, 0x88}));
  EXPECT_EQ(wire[2].type, "CONNECT");
  EXPECT_TRUE(wire[2].ies.empty()) << "elements ride one message only";
  EXPECT_EQ(wire[3].type, "DISCONNECT");
  // Cause element: identifier 0x08, length 2, a location octet, then the cause with its extension
  // bit set, 0x80 | 17 = 0x91.
  EXPECT_EQ(wire[3].ies, (std::vector<uint8_t>{0x08, 0x02, 0x80, 0x91}));
  EXPECT_EQ(wire[4].type, "RELEASE COMPLETE");

  int state = 0;
  EXPECT_EQ(gc_GetCallState(crn, &state), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_INVCRN);
  EXPECT_EQ(gc_AnswerCall(crn, 0, EV_ASYNC), GC_ERROR) << "a released reference is stale";
  EXPECT_EQ(lastError(), EGC_INVCRN);
  EXPECT_EQ(offered(), 0x102) << "references are never reused";
  int crv = 0;
  // Until a test sets another value, the network's call reference value equals the call's own
  // reference.
  ASSERT_EQ(gc_GetNetCRV(0x102, &crv), 0);
  EXPECT_EQ(crv, 0x102);
  // A value set for the call, within the network's 15 bits, and a refusal.
  EXPECT_FALSE(qsim::dlg::setNetCRV(0x102, 0x8000));
  EXPECT_FALSE(qsim::dlg::setNetCRV(0x999, 1)) << "no such call";
  ASSERT_TRUE(qsim::dlg::setNetCRV(0x102, 0x1234));
  ASSERT_EQ(gc_GetNetCRV(0x102, &crv), 0);
  EXPECT_EQ(crv, 0x1234);
  // An armed fault makes the next call of the named function fail with the given error and is then
  // spent, so the second gc_GetNetCRV works again.
  qsim::dlg::fail("gc_GetNetCRV", qsim::dlg::Fault{.error = EGC_UNSUPPORTED});
  EXPECT_EQ(gc_GetNetCRV(0x102, &crv), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_UNSUPPORTED);
  EXPECT_EQ(gc_GetNetCRV(0x102, &crv), 0) << "the fault was armed once";
}

// The line is reopened without gc_WaitCall, so an offer is refused, yet the far end still alerts
// because its policy belongs to the channel and not to the open handle.
TEST_F(CallControlTest, ClosingALineEndsItsCallsAndSettingsButNotTheFarEndsPolicy) {
  ASSERT_TRUE(far.policy("alert@10"));
  const CRN crn = offered();
  queued();
  ASSERT_EQ(gc_Close(line), 0);
  line = openLine(":N_dtiB1T5:P_ISDN");
  int state = 0;
  EXPECT_EQ(gc_GetCallState(crn, &state), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_INVCRN);
  EXPECT_EQ(far.offer({.dnis = "1"}), 0) << "the wait ended with the close";
  makeCall("1");
  // 30 seconds is when an untaken offer is cleared. Had the timer of the first call outlived
  // gc_Close, a GCEV_DISCONNECTED would show up beside the alerting event.
  advance(30000);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_ALERTING})) << "no T303 of the closed call";
}

TEST_F(CallControlTest, MakeCallJournalsWhatItReadOfTheMakeCallBlock) {
  ASSERT_TRUE(far.policy("manual"));
  GCLIB_MAKECALL_BLK generic;
  // Fills every byte of the block with the default marker, which is why untouched one-byte fields
  // are journalled as 255. The address arrays are filled too and so have no terminator until
  // strcpy writes one.
  std::memset(&generic, GCMKCALLBLK_DEFAULT, sizeof generic);
  std::strcpy(generic.destination.address, "8001");
  generic.origination.address_plan = GCADDRPLAN_ISDN;
  // The fill leaves garbage in this pointer. It must be null before the first insert, which then
  // allocates the parameter block.
  generic.ext_datap = nullptr;
  ASSERT_EQ(gc_util_insert_parm_val(&generic.ext_datap, GCSET_CHAN_CAPABILITY, GCPARM_CAPABILITY, 4, -1L), 0);
  // The value is stored in one byte, so 0x1ff is cut to 0xff and the journal shows 255. The
  // four-byte -1 above keeps its sign.
  ASSERT_EQ(gc_util_insert_parm_val(&generic.ext_datap, 16913, 1, 1, 0x1ff), 0);
  char protocolBlock[8] = {};
  GC_MAKECALL_BLK block{&generic, protocolBlock};
  CRN crn = 0;
  ASSERT_EQ(gc_MakeCall(line, &crn, "8001", &block, 0, EV_ASYNC), 0);
  // The block stays the caller's to free. The journal entry is read afterwards, so it cannot
  // depend on the freed memory.
  gc_util_delete_parm_blk(generic.ext_datap);
  const qsim::JournalEntry placed = journal().latest(1, "gc_MakeCall").back();
  EXPECT_EQ(placed.field("gclib"), "1");
  EXPECT_EQ(placed.field("cclib"), "1");
  EXPECT_EQ(placed.field("destination.address"), "8001");
  EXPECT_EQ(placed.field("destination.address_plan"), "255");
  EXPECT_EQ(placed.field("origination.address"), "<unterminated>") << "no NUL in the field";
  EXPECT_EQ(placed.field("origination.address_plan"), "2");
  EXPECT_EQ(placed.field("call_info.category"), "255");
  EXPECT_EQ(placed.field("ext"), "4100/2=-1,16913/1=255");
  ASSERT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  queued();

  // Without a make-call block the journal still has an entry, but with gclib at 0 and empty block
  // fields.
  const CRN bare = makeCall("8002");
  EXPECT_EQ(journal().latest(1, "gc_MakeCall").back().field("gclib"), "0");
  EXPECT_EQ(journal().latest(1, "gc_MakeCall").back().field("destination.address"), "");
  ASSERT_EQ(gc_DropCall(bare, 16, EV_SYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(bare, EV_SYNC), 0);
  queued();
}

// Walks one line through the states in which an offer or a request must be refused, checking the
// error or the reason each time, and ends with a reset.
TEST_F(CallControlTest, OffersNeedAnArmedInServiceLineAndRequestsCheckTheCallState) {
  EXPECT_EQ(Line::at("B1-T6").offer({.dnis = "1"}), 0) << "not open";
  ASSERT_EQ(gc_SetChanState(line, GCLS_OUT_OF_SERVICE, EV_ASYNC), 0);
  std::string why;
  EXPECT_EQ(far.offer({.dnis = "1"}, &why), 0);
  EXPECT_EQ(why, "the line is out of service");
  ASSERT_EQ(gc_SetChanState(line, GCLS_INSERVICE, EV_ASYNC), 0);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_SETCHANSTATE, GCEV_SETCHANSTATE}));

  const CRN crn = offered();
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_OFFERED})) << "DETECTED only when masked in";
  // A line holding a call cannot be taken out of service; the request fails and queues no event.
  EXPECT_EQ(gc_SetChanState(line, GCLS_OUT_OF_SERVICE, EV_ASYNC), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_INVSTATE);
  EXPECT_EQ(far.offer({.dnis = "2"}, &why), 0) << "one call a line";
  EXPECT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), GC_ERROR) << "release before drop";
  EXPECT_EQ(lastError(), EGC_INVSTATE);
  CRN placed = 0;
  EXPECT_EQ(gc_MakeCall(line, &placed, "123", nullptr, 0, EV_ASYNC), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_GLARE);

  // The drop alone ends the call on the wire. Its reference lives on until release, so the line
  // now holds two references but only one active call.
  ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
  EXPECT_NE(far.offer({.dnis = "3"}), 0) << "a dropped call waiting for its release leaves room for an offer";

  // The reset clears the active call with cause 41, hence the last octet 0x80 | 41 = 0xa9, and
  // also frees the reference that was dropped but not released. The line must be armed again
  // before it takes offers.
  ASSERT_EQ(gc_ResetLineDev(line, EV_ASYNC), 0);
  const std::vector<WireMessage> wire = far.messages();
  EXPECT_EQ(wire.back().type, "DISCONNECT");
  EXPECT_EQ(wire.back().ies, (std::vector<uint8_t>{0x08, 0x02, 0x80, 0x80 | 41}));
  const std::vector<long> seen = types(queued());
  EXPECT_EQ(seen.back(), GCEV_RESETLINEDEV);
  int state = 0;
  EXPECT_EQ(gc_GetCallState(crn, &state), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_INVCRN);
  EXPECT_EQ(far.offer({.dnis = "4"}, &why), 0) << "a reset disarms the wait";
  EXPECT_EQ(why, "the line does not wait for calls");
}

TEST_F(CallControlTest, EachPolicyGivesItsEventsAndResults) {
  // `result` is the Global Call value expected on the last event. `cause` is the Q.931 cause
  // behind it, and 0 means there is none to check. The numbers after @ are milliseconds from the
  // make-call.
  const struct {
    std::string policy;
    std::vector<long> events;
    int result;
    int cause;
  } cases[] = {
      {"alert@100 answer@1500 type=PVD", {GCEV_ALERTING, GCEV_CONNECTED}, 0, 0},
      {"proceeding@50 progress@200:pi=8,cause=17 disconnect@3000:busy",
       {GCEV_PROCEEDING, GCEV_PROGRESSING, GCEV_DISCONNECTED}, GCRV_BUSY, 17},
      {"taskfail@0", {GCEV_TASKFAIL}, GCRV_PROTOCOL, 0},
      {"reject@10", {GCEV_DISCONNECTED}, GCRV_REJECT, 21},
      {"disconnect@10:unallocated", {GCEV_DISCONNECTED}, GCRV_UNALLOCATED, 1},
      {"disconnect@10:congestion", {GCEV_DISCONNECTED}, GCRV_CONGESTION, 34},
      {"alert@10 disconnect@20:noanswer", {GCEV_ALERTING, GCEV_DISCONNECTED}, GCRV_NOANSWER, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    std::string error;
    ASSERT_TRUE(far.policy(c.policy, &error)) << error;
    const CRN crn = makeCall("5550100");
    EXPECT_NE(crn, 0) << "the reference is there at once";
    // Even a step at @0 waits for the clock to move, so nothing is queued before `advance`.
    EXPECT_TRUE(queued().empty());
    // Goes past the latest step in the table, disconnect@3000, so each policy has run to its end.
    advance(5000);
    const std::vector<Seen> seen = queued();
    EXPECT_EQ(types(seen), c.events);
    EXPECT_EQ(seen.back().gcValue, c.result);
    if (c.cause != 0) {
      EXPECT_EQ(seen.back().ccValue, causeCc(c.cause));
      // rfind with start position 0 can match only at the beginning, so this is a prefix test:
      // cause 17 must give text starting with "Cause 17: ".
      EXPECT_EQ(seen.back().ccMsg.rfind("Cause " + std::to_string(c.cause) + ": ", 0), 0u) << seen.back().ccMsg;
      EXPECT_EQ(far.messages().back().ies, (std::vector<uint8_t>{0x08, 0x02, 0x82, static_cast<uint8_t>(0x80 | c.cause)}));
    }
    if (c.events.back() == GCEV_CONNECTED) {
      char type = 0;
      ASSERT_EQ(gc_GetCallInfo(crn, CONNECT_TYPE, &type), 0);
      // Socket policies give the same code for type=PVD, as the control socket test checks.
      EXPECT_EQ(type, 3);
    }
    // The line must be free again before the next case, as it holds one active call at a time.
    ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
    ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
    queued();
  }
  // One fault each: a step without a time, an unknown step, a time that is no number, an unknown
  // cause name, manual mixed with a timed step, and octets that are not hex.
  for (const char* bad : {"alert", "ring@10", "alert@x", "disconnect@10:nosuch", "manual alert@10", "facility=zz"}) {
    std::string error;
    EXPECT_FALSE(far.policy(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// No policy is set at first, which leaves the far end manual: a call then stays pending until the
// test itself makes the far end act.
TEST_F(CallControlTest, ManualFarEndWaitsForTheTestAndTimeOutsAndNumberRulesApply) {
  const CRN crn = makeCall("5550100");
  advance(60000);
  EXPECT_TRUE(queued().empty()) << "manual does nothing by itself";
  ASSERT_TRUE(far.alert());
  ASSERT_TRUE(far.progress(1));
  ASSERT_TRUE(far.answer("CAD"));
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_ALERTING, GCEV_PROGRESSING, GCEV_CONNECTED}));
  // A Q.931 cause has seven bits, so 200 is out of range. The refused calls leave the call
  // connected, as the later hangup gives the only event.
  EXPECT_FALSE(far.hangup(200)) << "not a cause";
  EXPECT_FALSE(far.progress(1, 200));
  ASSERT_TRUE(far.hangup(16));
  const std::vector<Seen> hung = queued();
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_EQ(hung[0].gcValue, GCRV_NORMAL);
  ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  queued();

  const CRN timed = makeCall("5550100", 5);
  // Stops one millisecond short of the 5 second timeout, so that the next step proves the exact
  // moment it fires.
  advance(4999);
  EXPECT_TRUE(queued().empty());
  advance(1);
  const std::vector<Seen> timeout = queued();
  ASSERT_EQ(types(timeout), (std::vector<long>{GCEV_DISCONNECTED}));
  EXPECT_EQ(timeout[0].gcValue, GCRV_TIMEOUT);
  ASSERT_EQ(gc_DropCall(timed, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(timed, EV_ASYNC), 0);
  queued();

  ASSERT_TRUE(addNumberRule("911", "alert@10 answer@20"));
  ASSERT_TRUE(addNumberRule("9", "disconnect@10:busy"));
  // 9115 matches both rules. Under the shorter one it would be busy at 10 ms. Running to 6000 ms
  // also shows that the answer cancels the 5 second timeout.
  makeCall("9115", 5);
  advance(6000);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_ALERTING, GCEV_CONNECTED})) << "the longest prefix wins";
}

// The far end is manual, so the placed call is still unanswered when the offer arrives. The offer
// wins: the placed call is disconnected first, and only then is the new one offered.
TEST_F(CallControlTest, AnOfferDuringAMakeCallIsGlare) {
  const CRN placed = makeCall("5550100");
  const CRN crn = offered();
  const std::vector<Seen> seen = queued();
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_DISCONNECTED, GCEV_OFFERED}));
  EXPECT_EQ(seen[0].crn, placed);
  EXPECT_EQ(seen[0].gcValue, isHmp() ? GCRV_PROTOCOL : GCRV_CCLIBSPECIFIC);
  EXPECT_EQ(seen[0].ccValue, isHmp() ? 0x165 : 0x111);
  EXPECT_EQ(seen[1].crn, crn);
  EXPECT_NE(crn, placed);
  // The Springware library frees the glared reference itself; a DM3 one
  // keeps it until it is dropped and released.
  int state = 0;
  if (isHmp()) {
    ASSERT_EQ(gc_GetCallState(placed, &state), 0);
    EXPECT_EQ(state, GCST_DISCONNECTED);
    ASSERT_EQ(gc_DropCall(placed, 16, EV_ASYNC), 0);
    ASSERT_EQ(gc_ReleaseCallEx(placed, EV_ASYNC), 0);
  } else {
    EXPECT_EQ(gc_GetCallState(placed, &state), GC_ERROR);
    EXPECT_EQ(gc_ReleaseCallEx(placed, EV_ASYNC), GC_ERROR);
  }
  // The offered call must be unharmed by the glare, so it is taken through answer, hangup, drop
  // and release before the line is used again.
  ASSERT_EQ(gc_AnswerCall(crn, 0, EV_ASYNC), 0);
  ASSERT_TRUE(far.hangup(16));
  ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  queued();
  // The line is free for its next make-call.
  const CRN next = makeCall("5550101");
  EXPECT_NE(next, 0);
  ASSERT_TRUE(far.answer());
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_CONNECTED}));
}

// Reproduces a race in which a request's completion arrives late. GCEV_DISCONNECTED overtakes
// GCEV_ANSWERED, and the late completion still carries the right reference.
TEST_F(CallControlTest, ADelayedCompletionComesAfterTheFarEndsHangUp) {
  const CRN crn = offered();
  queued();
  ASSERT_TRUE(delayCompletions("dtiB1T*", 100));
  EXPECT_FALSE(delayCompletions("", 100));
  EXPECT_FALSE(delayCompletions("dtiB1T*", -1));
  ASSERT_EQ(gc_AnswerCall(crn, 0, EV_ASYNC), 0);
  ASSERT_TRUE(far.hangup(16)) << "the far end's own events are not delayed";
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_DISCONNECTED}));
  advance(99);
  EXPECT_TRUE(queued().empty());
  advance(1);
  const std::vector<Seen> late = queued();
  ASSERT_EQ(types(late), (std::vector<long>{GCEV_ANSWERED}));
  EXPECT_EQ(late[0].crn, crn);
  // A delay of 0 turns the delay off, so the drop's completion is queued without moving the clock.
  ASSERT_TRUE(delayCompletions("dtiB1T*", 0));
  ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_DROPCALL}));
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  queued();
}

// Timing out disconnects the call but does not free it: the state can still be read, and the
// application would still have to drop and release it. Here the close in TearDown ends it.
TEST_F(CallControlTest, AnOfferNobodyTakesIsClearedAfterT303) {
  const CRN crn = offered();
  queued();
  advance(29999);
  EXPECT_TRUE(queued().empty());
  advance(1);
  const std::vector<Seen> seen = queued();
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_DISCONNECTED}));
  EXPECT_EQ(seen[0].crn, crn);
  EXPECT_EQ(seen[0].gcValue, GCRV_TIMEOUT);
  int state = 0;
  ASSERT_EQ(gc_GetCallState(crn, &state), 0);
  EXPECT_EQ(state, GCST_DISCONNECTED);
}

TEST_F(CallControlTest, ProgressAndFacilityCarryTheirOctetsAndTheFarEndAnswersAFacility) {
  ASSERT_TRUE(far.policy("alert@10 facility=1c03910a0b"));
  const CRN crn = makeCall("5550100");
  advance(100);
  // These elements wait on the line, then go out ahead of the two octets passed to gc_SndMsg
  // itself, giving six octets in the first FACILITY. The PROGRESS sent later finds nothing left.
  setIes({0x96, 0x7e, 0x01, 0x55});
  IE_BLK ies{};
  ies.length = 2;
  ies.data[0] = 0x1c;
  ies.data[1] = 0x00;
  GC_IE_BLK block{nullptr, &ies};
  ASSERT_EQ(gc_SndMsg(line, crn, SndMsg_Facility, &block), 0);
  ASSERT_EQ(gc_SndMsg(line, crn, SndMsg_Progress, nullptr), 0);
  // An unknown message type is refused and puts nothing on the wire, so the record stays at SETUP,
  // ALERTING, two FACILITY messages and PROGRESS.
  EXPECT_EQ(gc_SndMsg(line, crn, 99, nullptr), GC_ERROR);
  const std::vector<WireMessage> wire = far.messages();
  ASSERT_EQ(wire.size(), 5u);
  EXPECT_EQ(wire[2].type, "FACILITY");
  EXPECT_EQ(wire[2].ies, (std::vector<uint8_t>{0x96, 0x7e, 0x01, 0x55, 0x1c, 0x00}));
  EXPECT_EQ(wire[3].type, "FACILITY");
  EXPECT_FALSE(wire[3].fromLine);
  EXPECT_EQ(wire[4].type, "PROGRESS");
  EXPECT_TRUE(wire[4].ies.empty());
  const std::vector<Seen> seen = queued();
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_ALERTING, GCEV_FACILITY}));
  EXPECT_EQ(seen[1].ies, (std::vector<uint8_t>{0x1c, 0x03, 0x91, 0x0a, 0x0b}));
}

// The first call carries the number in both runs. The second shows the difference: with the option
// on it is sent again, with it off it was used up by the first SETUP.
TEST_P(CallControlTest, CallingNumberPersistsOnTheLineWhileTheOptionIsOn) {
  const bool persists = GetParam();
  setCallingNumPersists(persists);
  ASSERT_EQ(gc_SetCallingNum(line, "5551234"), 0);
  ASSERT_TRUE(far.policy("disconnect@10:busy"));
  for (int i = 0; i < 2; ++i) {
    const CRN crn = makeCall("777");
    advance(100);
    ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
    ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  }
  ASSERT_EQ(gc_SetCallingNum(line, ""), 0);
  makeCall("777");
  std::vector<std::string> calling;
  // The record covers all calls so far, so the SETUP messages alone give one calling number per
  // make-call, in order.
  for (const WireMessage& message : far.messages())
    if (message.type == "SETUP") calling.push_back(message.calling);
  EXPECT_EQ(calling, (std::vector<std::string>{"5551234", persists ? "5551234" : "", ""}));
  queued();
}
// Runs the TEST_P once with the option off and once with it on; the TEST_F tests are not repeated.
INSTANTIATE_TEST_SUITE_P(Option, CallControlTest, ::testing::Bool());

// Checks the encoding with an independent decoder, so it would catch a mistake that the
// simulator's own message record shares.
TEST_F(CallControlTest, TheExportedPcapDecodesAsQ931) {
  ASSERT_TRUE(far.policy("disconnect@10:busy"));
  makeCall("5550100");
  advance(100);
  queued();
  Quorvel::Testing::TempDir dir;
  const std::string path = dir.file("wire.pcap");
  ASSERT_TRUE(exportQ931Pcap(path));
  // The capture uses link type 147, a user-defined type that tshark cannot interpret alone, so the
  // option maps it to the Q.931 dissector. Error output goes to the same file and appears in the
  // failure text.
  const std::string command = "tshark -r " + path +
                              " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"q931\",\"0\",\"\",\"0\",\"\"'"
                              " -T fields -e q931.message_type -e q931.called_party_number.digits -e q931.cause_value"
                              " > " + dir.file("out.txt") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "tshark is needed (scripts/install-deps.sh)";
  std::ifstream in(dir.file("out.txt"));
  std::stringstream text;
  text << in.rdbuf();
  // Fields are separated by tabs. 0x05 is SETUP with its called number. 0x45 is DISCONNECT, which
  // has no called number, hence the two tabs before cause 17.
  EXPECT_NE(text.str().find("0x05\t5550100"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("0x45\t\t17"), std::string::npos) << text.str();
}

// The alarm works through the lines in turn: the first gives its alarm, block and disconnect
// before the second is blocked. The second line has notification off and no call, so it adds a
// single event.
TEST_F(CallControlTest, SpanAlarmsBlockEveryOpenLineAndEndTheirCalls) {
  const LINEDEV other = openLine(":N_dtiB1T6:P_ISDN");
  ASSERT_EQ(gc_SetAlarmNotifyAll(line, 0, ALARM_NOTIFY), 0);
  const CRN crn = makeCall("5550100");
  ASSERT_TRUE(spanAlarm("dtiB1", true));
  const std::vector<Seen> raised = queued();
  ASSERT_EQ(types(raised), (std::vector<long>{GCEV_ALARM, GCEV_BLOCKED, GCEV_DISCONNECTED, GCEV_BLOCKED}))
      << "GCEV_ALARM only where notification is on";
  EXPECT_EQ(raised[0].gcValue, GCRV_ALARM);
  EXPECT_EQ(raised[2].crn, crn);
  EXPECT_EQ(raised[2].gcValue, GCRV_ALARM);
  std::string why;
  EXPECT_EQ(Line::at("B1-T6").offer({.dnis = "1"}, &why), 0);
  ASSERT_TRUE(spanAlarm("dtiB1", false));
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_ALARM, GCEV_UNBLOCKED, GCEV_UNBLOCKED}));
  EXPECT_FALSE(spanAlarm("dtiB9", true));
  // TearDown closes only `line`, so this second handle must be closed here.
  EXPECT_EQ(gc_Close(other), 0);
}

// The third argument is the recovery delay in milliseconds. Both the loss and the recovery give a
// GCEV_D_CHAN_STATUS, so the test reads the state to tell them apart.
TEST_F(CallControlTest, TheDChannelReportsItsChangesAndRecoversAfterItsDelayOrNever) {
  int state = -1;
  ASSERT_EQ(gc_GetLineDevState(line, GCGLS_DCHANNEL, &state), 0);
  EXPECT_EQ(state, DATA_LINK_UP);
  ASSERT_TRUE(dChannel("dtiB1", false, 2000));
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_D_CHAN_STATUS}));
  ASSERT_EQ(gc_GetLineDevState(line, GCGLS_DCHANNEL, &state), 0);
  EXPECT_EQ(state, DATA_LINK_DOWN);
  std::string why;
  EXPECT_EQ(far.offer({.dnis = "1"}, &why), 0);
  EXPECT_EQ(why, "the D channel is down");
  advance(2000);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_D_CHAN_STATUS}));
  ASSERT_EQ(gc_GetLineDevState(line, GCGLS_DCHANNEL, &state), 0);
  EXPECT_EQ(state, DATA_LINK_UP);
  // Without a delay the channel stays down: ten simulated minutes bring only the event for the
  // loss.
  ASSERT_TRUE(dChannel("dtiB1", false));
  advance(600000);
  ASSERT_EQ(types(queued()), (std::vector<long>{GCEV_D_CHAN_STATUS}));
  ASSERT_EQ(gc_GetLineDevState(line, GCGLS_DCHANNEL, &state), 0);
  EXPECT_EQ(state, DATA_LINK_DOWN) << "no recovery asked for";
}

TEST_F(CallControlTest, ParameterBlocksReadBackAndAreFreed) {
  GC_PARM_BLKP block = nullptr;
  // A null block pointer makes the first insert allocate. The next insert adds to the same block,
  // so the counter stays at 1 with two parameters in it.
  ASSERT_EQ(gc_util_insert_parm_val(&block, GCIS_SET_CALLPROGRESS, GCIS_PARM_CALLPROGRESS_INDICATOR, 4, 8), 0);
  char text[] = "abc";
  ASSERT_EQ(gc_util_insert_parm_ref(&block, 7, 9, 3, text), 0);
  EXPECT_EQ(gc_util_insert_parm_val(&block, 1, 1, 9, 0), GC_ERROR) << "wider than a value";
  EXPECT_EQ(counters().blocks, 1u);
  // A null previous parameter starts the walk, each result is passed back to get the next, and
  // null marks the end.
  const GC_PARM_DATAP first = gc_util_next_parm(block, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->set_ID, GCIS_SET_CALLPROGRESS);
  const GC_PARM_DATAP second = gc_util_next_parm(block, first);
  ASSERT_NE(second, nullptr);
  // The stored value is three characters without a terminator, so the string is built with
  // value_size.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second->value_buf), second->value_size), "abc");
  EXPECT_EQ(gc_util_next_parm(block, second), nullptr);
  EXPECT_EQ(gc_util_find_parm(block, 7, 9), second);
  EXPECT_EQ(gc_util_find_parm(block, 7, 8), nullptr);

  const CRN crn = offered();
  ASSERT_EQ(gc_Extension(GCTGT_GCLIB_CRN, crn, GCIS_EXID_CALLPROGRESS, block, nullptr, EV_ASYNC), 0);
  // gc_Extension does not take ownership; the caller frees the block, which brings the counter
  // back to 0. The indicator 8 has gone out as 0x80 | 8 = 0x88 in the PROGRESS.
  gc_util_delete_parm_blk(block);
  EXPECT_EQ(counters().blocks, 0u);
  EXPECT_EQ(far.messages().back().type, "PROGRESS");
  EXPECT_EQ(far.messages().back().ies, (std::vector<uint8_t>{0x1e, 0x02, 0x80, 0x88}));
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_OFFERED, GCEV_EXTENSIONCMPLT}));
}

// Covers settings that belong to the line and not to a call: parameters, an attached channel and
// parameter files.
TEST_F(CallControlTest, LineSettingsResourcesAndParameterFiles) {
  // The receive buffer of a message's elements holds 1 to 260 octets.
  for (const int size : {0, 100, 261}) {
    GC_PARM buffer{};
    buffer.intvalue = size;
    EXPECT_EQ(gc_SetParm(line, RECEIVE_INFO_BUF, buffer), size == 100 ? 0 : GC_ERROR) << size;
  }
  GC_PARM on{};
  on.shortvalue = 1;
  ASSERT_EQ(gc_SetParm(line, GCPR_MEDIADETECT, on), 0);
  ASSERT_TRUE(far.policy("answer@10"));
  makeCall("1");
  advance(20);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_CONNECTED, GCEV_MEDIADETECTED}));

  const LINEDEV other = openLine(":N_dtiB1T6:P_ISDN");
  // A line holds one attached channel, so attaching twice fails, as does detaching a device other
  // than the attached one. The synchronous attach queues no event, while the asynchronous detach
  // does.
  ASSERT_EQ(gc_AttachResource(line, other, nullptr, nullptr, GC_VOICEDEVICE, EV_SYNC), 0);
  EXPECT_EQ(gc_AttachResource(line, other, nullptr, nullptr, GC_VOICEDEVICE, EV_SYNC), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_INVSTATE);
  EXPECT_EQ(gc_Detach(line, line, EV_SYNC), GC_ERROR) << "another channel than the one attached";
  EXPECT_EQ(lastError(), EGC_INVSTATE);
  ASSERT_EQ(gc_Detach(line, other, EV_ASYNC), 0);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_DETACH}));
  EXPECT_EQ(gc_Close(other), 0);

  Quorvel::Testing::TempDir dir;
  std::ofstream(dir.file("good.dxp")) << "# tones\nDXBD_OFFHDLY=100\nDXCH_DTINITSET 0\n";
  std::ofstream(dir.file("bad.dxp")) << "DXBD_OFFHDLY=100\nlonely\n";
  char message[64] = {};
  EXPECT_EQ(gc_LoadDxParm(line, dir.file("good.dxp").c_str(), message, sizeof message), 0);
  EXPECT_EQ(gc_LoadDxParm(line, dir.file("bad.dxp").c_str(), message, sizeof message), GC_ERROR);
  EXPECT_NE(std::string(message).find("bad.dxp:2"), std::string::npos) << message;
  // Eight bytes hold seven characters and the terminator, which is exactly "cannot " with its
  // trailing space.
  EXPECT_EQ(gc_LoadDxParm(line, dir.file("none.dxp").c_str(), message, 8), GC_ERROR);
  EXPECT_STREQ(message, "cannot ") << "the reason is cut to the buffer";
}

TEST_F(CallControlTest, FaultsRefusalsAndHeldCompletions) {
  // With this switch on, an offered call cannot be dropped until it is answered. The refusal
  // leaves the call intact, so answering and then dropping it works.
  setRefuseDropUnanswered(true);
  const CRN crn = offered();
  EXPECT_EQ(gc_DropCall(crn, 16, EV_ASYNC), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_INVSTATE);
  ASSERT_EQ(gc_AnswerCall(crn, 0, EV_SYNC), 0) << "answered first, as the gateway does";
  ASSERT_EQ(gc_DropCall(crn, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_ASYNC), 0);
  queued();

  fail("gc_MakeCall", Fault{.error = EGC_SIM_BADARG});
  CRN refused = 0;
  EXPECT_EQ(gc_MakeCall(line, &refused, "1", nullptr, 0, EV_ASYNC), GC_ERROR);
  EXPECT_EQ(lastError(), EGC_SIM_BADARG);
  // With failEvent set, the function itself succeeds and returns a reference, and the error
  // arrives later as the event's result. Such a call still has to be dropped and released, though
  // no SETUP went out for it.
  fail("gc_MakeCall", Fault{.error = EGC_UNSUPPORTED, .failEvent = GCEV_TASKFAIL});
  const CRN failed = makeCall("1");
  const std::vector<Seen> seen = queued();
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_TASKFAIL}));
  EXPECT_EQ(seen[0].crn, failed);
  EXPECT_EQ(seen[0].gcValue, EGC_UNSUPPORTED);
  EXPECT_TRUE(far.messages().back().type != "SETUP" || far.messages().back().crn != failed);
  ASSERT_EQ(gc_DropCall(failed, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(failed, EV_ASYNC), 0);
  queued();

  // Holding stops more than a completion delay does: the far end's GCEV_OFFERED is kept back too.
  // Letting go delivers the events in their original order.
  ASSERT_TRUE(holdCompletions(far.device(), true));
  const CRN next = offered();
  ASSERT_EQ(gc_AnswerCall(next, 0, EV_ASYNC), 0);
  EXPECT_TRUE(queued().empty());
  ASSERT_TRUE(holdCompletions(far.device(), false));
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_OFFERED, GCEV_ANSWERED}));
  EXPECT_FALSE(holdCompletions("dtiB9T1", true));
}

TEST_F(CallControlTest, ALoopCrossesEveryStepOfACallBetweenTwoSpans) {
  // The line must be closed before the inventory is replaced, and `line` is then opened again on
  // the new span for TearDown.
  EXPECT_EQ(gc_Close(line), 0);
  Inventory inventory;
  std::string error;
  const std::string family = isHmp() ? "dm3 DM3" : "springware Springware";
  // A T1 span has 24 slots, so the second starts at 24. The first channels of the two spans
  // therefore transmit on bus slots 0 and 24, which the captures below rely on.
  ASSERT_TRUE(parseInventory("board " + family + " SIM-ISDN\nspan isdn t1 slot=0\nspan isdn t1 slot=24\n", inventory,
                             error));
  ASSERT_TRUE(configure(inventory));
  ASSERT_TRUE(loop(1, 2));
  EXPECT_FALSE(loop(1, 9));
  line = openLine(":N_dtiB1T1:P_ISDN");
  const LINEDEV b = openLine(":N_dtiB2T1:P_ISDN");

  CRN missed = 0;
  // A call into the loop needs a waiting line at the other side. Without one the caller gets
  // congestion, and its reference still needs drop and release.
  ASSERT_EQ(gc_MakeCall(line, &missed, "8001", nullptr, 0, EV_ASYNC), 0);
  std::vector<Seen> seen = queued();
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_DISCONNECTED})) << "span 2 waits for no call";
  EXPECT_EQ(seen[0].gcValue, GCRV_CONGESTION);
  ASSERT_EQ(gc_DropCall(missed, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(missed, EV_ASYNC), 0);
  queued();

  ASSERT_EQ(gc_WaitCall(b, nullptr, nullptr, -1, EV_ASYNC), 0);
  ASSERT_EQ(gc_SetCallingNum(line, "5551000"), 0);
  // Each line sends what it listens to: slots 200 (span 1) and 201 (span 2).
  long slotA = 200, slotB = 201;
  // The structures only point to the slot numbers, so those variables must be alive while
  // gc_Listen runs.
  SC_TSINFO listenA{1, &slotA}, listenB{1, &slotB};
  ASSERT_EQ(gc_Listen(line, &listenA, EV_SYNC), 0);
  ASSERT_EQ(gc_Listen(b, &listenB, EV_SYNC), 0);
  // The caller's number set above crosses the loop and is read as the ANI of the offered call on
  // span 2.
  const CRN a = makeCall("8001");
  seen = queued();
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_OFFERED}));
  const CRN offeredCrn = seen[0].crn;
  char ani[32] = {};
  ASSERT_EQ(gc_GetANI(offeredCrn, ani), 0);
  EXPECT_STREQ(ani, "5551000");
  ASSERT_EQ(gc_AcceptCall(offeredCrn, 0, EV_ASYNC), 0);
  ASSERT_EQ(gc_AnswerCall(offeredCrn, 0, EV_ASYNC), 0);
  qsim::Bus& bus = qsim::Simulation::instance().bus();
  // Captures start before anything is played, so the beginning of each pattern cannot be missed.
  const std::shared_ptr<qsim::Capture> heardByB = bus.capture(24), heardByA = bus.capture(0);
  std::vector<uint8_t> fromA(800), fromB(800);
  // The two patterns differ so that neither can pass for the other. 800 octets last 100 ms at 8000
  // per second, and advancing 200 ms leaves room for the relay's delay.
  for (size_t i = 0; i < fromA.size(); ++i) fromA[i] = static_cast<uint8_t>(i * 7 + 1), fromB[i] = static_cast<uint8_t>(i * 13 + 5);
  bus.play(200, qsim::Timeline().bytes(fromA));
  bus.play(201, qsim::Timeline().bytes(fromB));
  advance(200);
  const std::vector<uint8_t> b2 = heardByB->bytes(), a2 = heardByA->bytes();
  // Searches for the whole pattern instead of comparing from the start, as other octets may
  // surround it in the capture.
  EXPECT_NE(std::search(b2.begin(), b2.end(), fromA.begin(), fromA.end()), b2.end()) << "span 2 hears span 1's line";
  EXPECT_NE(std::search(a2.begin(), a2.end(), fromB.begin(), fromB.end()), a2.end()) << "span 1 hears span 2's line";
  ASSERT_EQ(gc_DropCall(offeredCrn, 17, EV_ASYNC), 0);
  EXPECT_EQ(bus.transmitter(24).pid, 0) << "the relay ends with the call";
  seen = queued();
  // The peer's event comes before the completion of the request that caused it: ALERTING on the
  // calling side before ACCEPT on the called side, and likewise for connect and disconnect.
  ASSERT_EQ(types(seen), (std::vector<long>{GCEV_ALERTING, GCEV_ACCEPT, GCEV_CONNECTED, GCEV_ANSWERED,
                                           GCEV_DISCONNECTED, GCEV_DROPCALL}));
  EXPECT_EQ(seen[4].crn, a);
  EXPECT_EQ(seen[4].gcValue, GCRV_BUSY) << "the cause crosses";
  EXPECT_EQ(seen[4].ccValue, causeCc(17));
  EXPECT_EQ(gc_Close(b), 0);
}

// Sends text commands for the actions the other tests do through C++ calls, and compares the exact
// replies.
TEST_F(CallControlTest, TheControlSocketDrivesTheFarEnd) {
  qsim::Commands& commands = qsim::Simulation::instance().commands();
  // crn is printed in decimal: 257 is 0x101, the first reference. The element is written as
  // codeset, identifier and octets.
  EXPECT_EQ(commands.execute("dlg offer B1-T5 ani=5551000 dnis=8001 ie=6:28:4142").render(), "ok line=B1-T5 crn=257\n");
  const std::vector<Seen> offer = queued();
  ASSERT_EQ(types(offer), (std::vector<long>{GCEV_OFFERED}));
  EXPECT_EQ(offer[0].ies, (std::vector<uint8_t>{0x96, 0x28, 0x02, 0x41, 0x42}));
  EXPECT_EQ(commands.execute("dlg offer B1-T5").render(), "err the line holds a call\n");
  // The reply names the element although this channel is not open either, so the arguments are
  // checked before the line.
  EXPECT_EQ(commands.execute("dlg offer B1-T6 ie=6:28:4g").render(), "err a bad information element\n");

  // A matched message is used up, so the same SETUP cannot satisfy the next expect. With timeout=0
  // a command that finds no match fails at once.
  EXPECT_EQ(commands.execute("dlg expect msg=SETUP line=B1-T* timeout=0").render(),
            "ok line=dtiB1T5 crn=257 dir=in called=8001 calling=5551000\n");
  EXPECT_FALSE(commands.execute("dlg expect msg=SETUP line=B1-T5 timeout=0").ok) << "the line's SETUP was expected";
  EXPECT_FALSE(commands.execute("dlg expect msg=CONNECT line=B1-T* timeout=0").ok);
  EXPECT_EQ(commands.execute("dlg show calls").render(), "ok lines=1\ndtiB1T5 crn=257 dir=in state=8 dnis=8001\n");
  EXPECT_TRUE(commands.execute("dlg hangup B1-T5 cause=busy").ok);
  const std::vector<Seen> hung = queued();
  ASSERT_EQ(types(hung), (std::vector<long>{GCEV_DISCONNECTED}));
  EXPECT_EQ(hung[0].gcValue, GCRV_BUSY);
  ASSERT_EQ(gc_DropCall(offer[0].crn, 16, EV_ASYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(offer[0].crn, EV_ASYNC), 0);
  queued();

  // In a command the progress options are written pi:8 and cause:17, where the C++ policy string
  // has pi=8 and cause=17.
  EXPECT_TRUE(commands.execute("dlg policy B1-T5 proceeding@10 progress@20:pi:8,cause:17 answer@30 type=PVD").ok);
  EXPECT_FALSE(commands.execute("dlg policy B1-T5 ring@10").ok);
  const CRN crn = makeCall("5550100");
  advance(100);
  EXPECT_EQ(types(queued()), (std::vector<long>{GCEV_PROCEEDING, GCEV_PROGRESSING, GCEV_CONNECTED}));
  char type = 0;
  ASSERT_EQ(gc_GetCallInfo(crn, CONNECT_TYPE, &type), 0);
  EXPECT_EQ(type, 3);
  EXPECT_TRUE(commands.execute("dlg alarm dtiB1 on").ok);
  EXPECT_TRUE(commands.execute("dlg alarm dtiB1 off").ok);
  EXPECT_TRUE(commands.execute("dlg dchan dtiB1 down recover=10").ok);
  EXPECT_FALSE(commands.execute("dlg dchan dtiB9 down").ok);
  // A loop needs two spans, so a single one is refused.
  EXPECT_FALSE(commands.execute("dlg loop 1").ok);
  EXPECT_TRUE(commands.execute("dlg number 911 alert@10").ok);
  queued();
}

}  // namespace
