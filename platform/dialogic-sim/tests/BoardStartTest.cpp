// What a board runnable does before and around its event loop: the SRL mode,
// the GlobalCall start, its wake-up event, the D channel's line device, the
// enumeration, and the far end of many lines at once.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "DlgSimTestSupport.h"
#include "dlgsim/farend.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;
using Quorvel::Testing::runInChild;
using Quorvel::Testing::runProgram;

namespace {

// Gives the tests two shortcuts: the newest journal entry of a function, and a control command run
// in-process through the same kind of lines a script holds. DChannelTest builds on it, so a change
// here reaches its tests too.
class BoardStartTest : public DlgSimTest {
protected:
  // Without a matching entry this answers an empty one, so a caller's comparison fails as an
  // ordinary expectation instead of indexing an empty list.
  static qsim::JournalEntry lastEntry(const std::string& function) {
    const auto entries = journal().latest(1, function);
    return entries.empty() ? qsim::JournalEntry{} : entries[0];
  }
  static qsim::Reply command(const std::string& line) { return qsim::Simulation::instance().commands().execute(line); }
};

TEST_F(BoardStartTest, TheSrlTakesOnlyItsPollingModeAndArmedFaults) {
  int mode = SR_STASYNC | SR_POLLMODE;
  EXPECT_EQ(sr_setparm(SRL_DEVICE, SR_MODEID, &mode), 0);
  // The text is compared from the function's name on, so whatever the journal puts before it does
  // not matter. The two mode flags together make the value=0 expected here.
  EXPECT_EQ(lastEntry("sr_setparm").line().substr(lastEntry("sr_setparm").line().find("sr_setparm")),
            "sr_setparm device=0 parm=5 value=0 result=0");
  int other = 2;
  // The first, second and fourth rows differ from the accepted call in one argument: a mode of 2,
  // parameter 4, no value. The third names device 1 instead of SRL_DEVICE. A failure therefore
  // points at the check that let it through.
  struct Case {
    long device;
    int parameter;
    int* value;
  } refused[] = {{SRL_DEVICE, SR_MODEID, &other}, {SRL_DEVICE, 4, &mode}, {1, SR_MODEID, &mode}, {SRL_DEVICE, SR_MODEID, nullptr}};
  for (const Case& c : refused) {
    EXPECT_EQ(sr_setparm(c.device, c.parameter, c.value), -1) << c.device << " " << c.parameter;
    // The error is read from SRL_DEVICE even for the row that named device 1.
    EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), ESR_SIM_BADPARM);
    EXPECT_EQ(lastEntry("sr_setparm").field("result"), "ESR_SIM_BADPARM");
  }
  // The arguments that follow are the ones accepted above, so only the armed fault can explain the
  // -1. The next call succeeds because the fault is used up by the first.
  fail("sr_setparm", {.error = 77});
  EXPECT_EQ(sr_setparm(SRL_DEVICE, SR_MODEID, &mode), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), 77);
  EXPECT_EQ(sr_setparm(SRL_DEVICE, SR_MODEID, &mode), 0) << "the fault was armed once";
}

TEST_F(BoardStartTest, GlobalCallStartJournalsItsLibrariesInOrderWithThePdkLogText) {
  // The space in the text shows how the journal quotes it: pdk_data="pdk start.log", while a null
  // pointer is written as a bare none.
  char log[] = "pdk start.log";
  CCLIB_START_STRUCT withLog[] = {{"GC_ISDN_LIB", nullptr}, {"GC_PDKRT_LIB", log}, {"GC_DM3CC_LIB", nullptr}};
  CCLIB_START_STRUCT withoutLog[] = {{"GC_ISDN_LIB", nullptr}, {"GC_PDKRT_LIB", nullptr}, {"GC_DM3CC_LIB", nullptr}};
  struct Case {
    CCLIB_START_STRUCT* libraries;
    std::string journalled;
  } cases[] = {
      {withLog, "cclib1=GC_ISDN_LIB cclib2=GC_PDKRT_LIB pdk_data=\"pdk start.log\" cclib3=GC_DM3CC_LIB result=0"},
      {withoutLog, "cclib1=GC_ISDN_LIB cclib2=GC_PDKRT_LIB pdk_data=none cclib3=GC_DM3CC_LIB result=0"},
  };
  for (const Case& c : cases) {
    // The library is stopped before each start, so the second round does not start on top of the
    // first one.
    ASSERT_EQ(gc_Stop(), 0);
    GC_START_STRUCT start{3, c.libraries};
    ASSERT_EQ(gc_Start(&start), 0);
    const std::string line = lastEntry("gc_Start").line();
    EXPECT_EQ(line.substr(line.find("cclib1=")), c.journalled);
  }

  ASSERT_EQ(gc_Stop(), 0);
  // Two lists that cannot be started: a library name the simulator refuses, and a count of 1 with
  // no list behind it.
  CCLIB_START_STRUCT unknown[] = {{"GC_SS7_LIB", nullptr}};
  GC_START_STRUCT bad{1, unknown};
  EXPECT_EQ(gc_Start(&bad), GC_ERROR);
  GC_START_STRUCT noList{1, nullptr};
  EXPECT_EQ(gc_Start(&noList), GC_ERROR);
  // A null argument is a valid start, as the last line of this test shows, so this refusal comes
  // from the fault alone. gc_ErrorInfo must then report the fault's own code.
  fail("gc_Start", {.error = EGC_ILLSTATE});
  EXPECT_EQ(gc_Start(nullptr), GC_ERROR);
  GC_INFO info{};
  ASSERT_EQ(gc_ErrorInfo(&info), 0);
  EXPECT_EQ(info.gcValue, EGC_ILLSTATE);
  LINEDEV line = 0;
  // Opening a line is the probe for a half-done start: it has to fail after three refused starts,
  // before the final one succeeds.
  EXPECT_EQ(gc_OpenEx(&line, ":N_dtiB2T1:P_ISDN", EV_ASYNC, nullptr), GC_ERROR) << "a refused start starts nothing";
  EXPECT_EQ(gc_Start(nullptr), 0);
}

TEST_F(BoardStartTest, TheWakeUpEventTakesArmedFaults) {
  // The fault is tied to device "0", the device both sr_putevt calls below use. The first call
  // consumes it, and the second queues its event.
  fail("sr_putevt", {.error = 78, .device = "0"});
  EXPECT_EQ(sr_putevt(0, 0, 0, nullptr, 0), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), 78);
  // A wait of 0 only polls, so a time-out here proves that the queue is empty.
  EXPECT_EQ(sr_waitevt(0), SR_TMOUT) << "a refused event is not queued";
  EXPECT_EQ(sr_putevt(0, 0, 0, nullptr, 0), 0);
  ASSERT_EQ(sr_waitevt(0), 0);
  EXPECT_EQ(sr_getevttype(), 0);
}

TEST_F(BoardStartTest, TheEnumerationListsTheChannelsOfACspBoardAsCspChannels) {
  Inventory inventory;
  std::string error;
  // The first voice line asks for CSP and the second does not. They are checked as dxxxB1 and
  // dxxxB2, which must list different channel types.
  ASSERT_TRUE(parseInventory("board dm3 DM3 SIM-MIX\nvoice slot=100 csp=1\nvoice slot=104\n", inventory, error)) << error;
  ASSERT_TRUE(configure(inventory));
  const std::pair<const char*, int> boards[] = {{"dxxxB1", TYPE_R4_CSP_CHANNEL}, {"dxxxB2", TYPE_R4_VOX_CHANNEL}};
  for (const auto& [board, type] : boards) {
    // The entries start zeroed, so one left unfilled for dxxxB1 would show type 0 instead of 522
    // and fail the type check.
    SRLDEVICEINFO devices[4] = {};
    int count = 4;
    ASSERT_EQ(SRLGetSubDevicesOnVirtualBoard(board, &count, devices), 0) << board;
    ASSERT_EQ(count, 4);
    for (const SRLDEVICEINFO& device : devices) EXPECT_EQ(device.iDevType, type) << device.szDevName;
  }
  const int voice = dx_open("dxxxB1C1", 0);
  EXPECT_GT(voice, 0) << "a CSP channel is a voice channel to everything else";
  EXPECT_EQ(dx_close(voice), 0);
  // The csp setting is refused both with a value of 2 and on an analog line.
  for (const char* text : {"board dm3 DM3 X\nvoice csp=2\n", "board dm3 DM3 X\nanalog csp=1\n"})
    EXPECT_FALSE(parseInventory(text, inventory, error)) << text;
}

// Holds one time slot and the D channel of the same span open, so a test can see which of the two
// gets an event. Both lines carry the address of a member string as user attribute, so the strings
// have to stay in place until TearDown has closed the lines.
class DChannelTest : public BoardStartTest {
protected:
  void SetUp() override {
    BoardStartTest::SetUp();
    slot = openLine(":N_dtiB2T1:P_ISDN", &slotName);
    dChannel = openLine(":N_dtiB2:P_ISDN", &trunkName);
  }
  void TearDown() override {
    // The lines are closed before the base class tears down, while the library they were opened in
    // is still there.
    EXPECT_EQ(gc_Close(slot), 0);
    EXPECT_EQ(gc_Close(dChannel), 0);
    BoardStartTest::TearDown();
  }

  // The block a trunk sends; a Springware board's carries SAPI and CES too.
  static GC_PARM_BLKP stateBlock(int32_t state, bool springware = false) {
    // The block has to start as null: the first insert then allocates it and later ones add to it.
    // The caller owns the result and frees it with gc_util_delete_parm_blk.
    GC_PARM_BLKP block = nullptr;
    unsigned char zero = 0;
    if (springware) {
      gc_util_insert_parm_ref(&block, GCIS_SET_DLINK, GCIS_PARM_DLINK_SAPI, 1, &zero);
      gc_util_insert_parm_ref(&block, GCIS_SET_DLINK, GCIS_PARM_DLINK_CES, 1, &zero);
    }
    // The state goes in as four bytes, the size of int32_t, while SAPI and CES take one byte each.
    gc_util_insert_parm_ref(&block, GCIS_SET_DLINK, GCIS_PARM_DLINK_STATE, sizeof state, &state);
    return block;
  }
  // Sends one request to set the link state and returns the call's status. A line of 0 stands for
  // the D channel; a test passes another line to see it refused.
  int ask(int32_t state, bool springware = false, long line = 0) {
    GC_PARM_BLKP block = stateBlock(state, springware);
    // The result pointer starts as the request block rather than null, so the check for null below
    // proves that the call wrote to it. Refused requests pass through here too, so the same holds
    // for them.
    GC_PARM_BLKP result = block;
    const int status = gc_Extension(GCTGT_GCLIB_CHAN, line == 0 ? dChannel : line, GCIS_EXID_SETDLINKSTATE, block,
                                    &result, EV_ASYNC);
    EXPECT_EQ(result, nullptr);
    gc_util_delete_parm_blk(block);
    return status;
  }
  int state() {
    int value = 0;
    EXPECT_EQ(gc_GetLineDevState(dChannel, GCGLS_DCHANNEL, &value), 0);
    return value;
  }
  // Every queued event as "<line>:<type>", with the D channel's user attribute checked.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    // Reading goes on until a poll finds nothing, so the queue is empty afterwards. Tests also
    // call this just to throw away events left by their preparation.
    while (sr_waitevt(0) == 0) {
      METAEVENT meta{};
      EXPECT_EQ(gc_GetMetaEvent(&meta), 0);
      if (meta.evtdev == dChannel) EXPECT_EQ(meta.usrattr, &trunkName);
      // Any event that is not the D channel's is labelled "slot", including one from some other
      // device.
      out.push_back(std::string(meta.evtdev == dChannel ? "trunk" : "slot") + ":" + std::to_string(meta.evttype));
    }
    return out;
  }

  std::string slotName = "B2-T1";
  std::string trunkName = ":N_dtiB2:P_ISDN";
  LINEDEV slot = 0;
  LINEDEV dChannel = 0;
};

const std::string kStatus = std::to_string(GCEV_D_CHAN_STATUS);
const std::string kDone = std::to_string(GCEV_EXTENSIONCMPLT);

// Compares the names with literal numbers. The other tests use the names on both sides of a
// comparison and would not notice a changed value.
TEST_F(DChannelTest, HasTheValuesOfTheTrunks) {
  EXPECT_EQ(DATA_LINK_DOWN, 1);
  EXPECT_EQ(DATA_LINK_UP, 2);
  EXPECT_EQ(GCGLS_DCHANNEL, 1);
  EXPECT_EQ(GCTGT_GCLIB_CHAN, 12);
  EXPECT_EQ(GCIS_EXID_SETDLINKSTATE, 10);
  EXPECT_EQ(GCIS_SET_DLINK, 0x4231);
  EXPECT_EQ(GCIS_PARM_DLINK_CES, 1);
  EXPECT_EQ(GCIS_PARM_DLINK_SAPI, 2);
  EXPECT_EQ(GCIS_PARM_DLINK_STATE, 3);
  EXPECT_EQ(TYPE_R4_CSP_CHANNEL, 522);
}

TEST_F(DChannelTest, TheStatusReachesTheSpansDChannelWithItsUserAttribute) {
  // The qualified name is needed: inside the fixture, plain dChannel is the member holding the
  // line device and hides the function.
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB2", false));
  EXPECT_EQ(queued(), (std::vector<std::string>{"slot:" + kStatus, "trunk:" + kStatus}));
  EXPECT_EQ(state(), DATA_LINK_DOWN);
}

TEST_F(DChannelTest, AskedUpItCompletesAndComesUpUnlessTheFarEndHoldsItDown) {
  for (bool springware : {false, true}) {
    ASSERT_TRUE(command("dlg dchan dtiB2 down").ok);
    // Drops the status events of the command, so that the list below holds only what the request
    // itself caused.
    queued();
    EXPECT_EQ(ask(DATA_LINK_UP, springware), 0);
    // The order matters: the completion goes to the D channel alone and comes first, then the new
    // status reaches the slot and the trunk.
    EXPECT_EQ(queued(), (std::vector<std::string>{"trunk:" + kDone, "slot:" + kStatus, "trunk:" + kStatus}));
    EXPECT_EQ(state(), DATA_LINK_UP);
    EXPECT_EQ(journal().latest(1, "gc_Extension")[0].field("state"), "up");
  }

  // With hold=1 the request still completes, but no status follows and the state stays down. The
  // far end's own "up" command then brings the link up despite the hold.
  ASSERT_TRUE(command("dlg dchan dtiB2 down hold=1").ok);
  queued();
  EXPECT_EQ(ask(DATA_LINK_UP), 0);
  EXPECT_EQ(queued(), (std::vector<std::string>{"trunk:" + kDone})) << "held down";
  EXPECT_EQ(state(), DATA_LINK_DOWN);
  ASSERT_TRUE(command("dlg dchan dtiB2 up").ok);
  EXPECT_EQ(queued(), (std::vector<std::string>{"slot:" + kStatus, "trunk:" + kStatus}));
  // Taking the link down by request follows the same pattern as bringing it up: one completion,
  // then two status events.
  EXPECT_EQ(ask(DATA_LINK_DOWN), 0);
  EXPECT_EQ(queued(), (std::vector<std::string>{"trunk:" + kDone, "slot:" + kStatus, "trunk:" + kStatus}));
  EXPECT_FALSE(command("dlg dchan dtiB2 down hold=2").ok);
}

TEST_F(DChannelTest, RefusesWhatIsNotARequestOfItsDChannelAndTakesArmedFaults) {
  ASSERT_TRUE(command("dlg dchan dtiB2 down").ok);
  queued();
  fail("gc_Extension", {.error = EGC_ILLSTATE});
  EXPECT_EQ(ask(DATA_LINK_UP), GC_ERROR);
  GC_INFO info{};
  ASSERT_EQ(gc_ErrorInfo(&info), 0);
  EXPECT_EQ(info.gcValue, EGC_ILLSTATE);
  // 7 is neither DATA_LINK_DOWN (1) nor DATA_LINK_UP (2).
  EXPECT_EQ(ask(7), GC_ERROR);
  EXPECT_EQ(ask(DATA_LINK_UP, false, slot), GC_ERROR) << "a time slot has no D channel of its own";
  ASSERT_EQ(gc_ErrorInfo(&info), 0);
  EXPECT_EQ(info.gcValue, EGC_UNSUPPORTED);
  EXPECT_EQ(gc_Extension(GCTGT_GCLIB_CHAN, dChannel, GCIS_EXID_SETDLINKSTATE, nullptr, nullptr, EV_ASYNC), GC_ERROR);
  // One check covers the five refusals above: none may leave a completion or status event behind,
  // and the link state must be unchanged.
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(state(), DATA_LINK_DOWN);
}

TEST_F(BoardStartTest, APolicyPatternReachesEveryLineItNames) {
  // rfind with position 0 asks whether the text starts this way, leaving the number of lines open.
  // The narrower pattern below has its count checked: 30.
  EXPECT_EQ(command("dlg policy * answer@10").text.rfind("line=* lines=", 0), 0u);
  EXPECT_EQ(command("dlg policy B2-T* reject@10:busy").render(), "ok line=B2-T* lines=30\n");
  // In turn: a pattern and a single line on B9, an event name that does not exist, and a command
  // without arguments.
  const std::string refused[] = {"dlg policy B9-T* answer@10", "dlg policy B9-T1 answer@10", "dlg policy * ring@10",
                                 "dlg policy"};
  for (const std::string& line : refused) EXPECT_FALSE(command(line).ok) << line;

  const LINEDEV line = openLine(":N_dtiB2T7:P_ISDN");
  CRN crn = 0;
  ASSERT_EQ(gc_MakeCall(line, &crn, "5550100", nullptr, 0, EV_ASYNC), 0);
  // Moves past the 10 of both policies, so whichever applies to this line has acted. Under
  // answer@10 the last event would be a connect; under reject@10 it is a disconnect.
  advance(20);
  long last = 0;
  while (sr_waitevt(0) == 0) last = sr_getevttype();
  EXPECT_EQ(last, GCEV_DISCONNECTED) << "the span's policy, not the one of every line";
  // The rejected call still has to be dropped and then released before its line is closed.
  ASSERT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  ASSERT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  EXPECT_EQ(gc_Close(line), 0);
}

// In a child: what the first gc_Start of the process answers, and whether
// the script line after the failed one ran (it would arm a fault).
void startWithTheEnvironment() {
  std::printf("gc_Start=%d\n", gc_Start(nullptr));
  GC_INFO info{};
  gc_ErrorInfo(&info);
  // The error code was saved before this second start, so it belongs to the first one.
  std::printf("error=%d again=%d\n", info.gcValue, gc_Start(nullptr));
  // The script's last line arms a fault for sr_putevt, so a result of 0 means that line was never
  // reached.
  std::printf("after the failed line=%s\n", sr_putevt(0, 0, 0, nullptr, 0) == 0 ? "not run" : "run");
}

TEST(ProcessStart, AFailedScriptLineFailsEveryStartAndStopsTheScript) {
  Quorvel::Testing::TempDir dir;
  std::ofstream(dir.file("far-end.sim")) << "dlg policy * answer@10\n# the next one fails\ndlg policy B1-T1 ring@10\n"
                                            "dlg fail sr_putevt error=5\n";
  const auto child = runInChild(startWithTheEnvironment, {{"QUORVEL_SIM_SCRIPT", dir.file("far-end.sim")}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("gc_Start=-1\nerror=" + std::to_string(EGC_SIM_CONTROL) + " again=-1\n"),
            std::string::npos)
      << child.output;
  EXPECT_NE(child.output.find("after the failed line=not run"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find(dir.file("far-end.sim") + ":3: dlg policy B1-T1 ring@10: err unknown event \"ring\""),
            std::string::npos)
      << "an ERROR naming the file and line\n"
      << child.output;
}

TEST(ProcessStart, ASocketThatCannotBeServedFailsTheStart) {
  Quorvel::Testing::TempDir dir;
  // The control path names an existing directory, so no socket can be created there. The child
  // still exits with 0, because it prints the failed start instead of ending on it.
  const auto child = runInChild(startWithTheEnvironment, {{"QUORVEL_SIM_CONTROL", dir.path()}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("gc_Start=-1\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find(dir.path() + " exists and is not a control socket of this user"), std::string::npos)
      << child.output;
}

// In a child on the real clock: a board thread waits without a bound and
// handles its lines as a board runnable would; a far-end script (run by
// gc_Start) answers its call, a control client offers it one, and another
// thread's wake-up event ends its loop. Nothing but the real clock moves time.
void runOnTheRealClock() {
  if (qsim::Simulation::instance().clock().mode() != qsim::Clock::Mode::Real || gc_Start(nullptr) != 0) {
    std::printf("not started on the real clock\n");
    return;
  }
  // Guards armed and released, which the board thread sets and this thread waits for.
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  int released = 0;
  std::map<std::string, std::vector<long>> seen;   // the board thread's, until it is joined
  std::thread board([&] {
    LINEDEV out = 0, in = 0;
    gc_OpenEx(&out, ":N_dtiB2T1:P_ISDN", EV_ASYNC, nullptr);
    gc_OpenEx(&in, ":N_dtiB2T2:P_ISDN", EV_ASYNC, nullptr);
    METAEVENT event{};
    while (sr_waitevt(-1) == 0 && gc_GetMetaEvent(&event) == 0) {
      // Events outside GlobalCall are skipped, except type 0, the wake-up put by the other thread,
      // which ends the loop.
      if ((event.flags & GCME_GC_EVENT) == 0) {
        if (event.evttype == 0) break;
        continue;
      }
      seen[event.evtdev == out ? "out" : "in"].push_back(event.evttype);
      CRN crn = 0;
      switch (event.evttype) {
        case GCEV_UNBLOCKED:
          // The same event starts both directions: the outgoing line dials, the incoming one
          // begins to wait for a call.
          if (event.evtdev == out) {
            gc_MakeCall(out, &crn, "5550100", nullptr, 0, EV_ASYNC);
            break;
          }
          gc_WaitCall(in, nullptr, nullptr, -1, EV_ASYNC);
          {
            // Set only after gc_WaitCall, so the other thread does not offer a call before the
            // line is ready to take it.
            std::lock_guard<std::mutex> guard(mutex);
            armed = true;
          }
          changed.notify_all();
          break;
        case GCEV_OFFERED: gc_AnswerCall(event.crn, 0, EV_ASYNC); break;
        // The answered incoming call and the connected outgoing call meet here, and both are
        // dropped at once. The release after that is what the other thread counts.
        case GCEV_ANSWERED:
        case GCEV_CONNECTED: gc_DropCall(event.crn, 16, EV_ASYNC); break;
        case GCEV_DROPCALL: gc_ReleaseCallEx(event.crn, EV_ASYNC); break;
        case GCEV_RELEASECALL: {
          std::lock_guard<std::mutex> guard(mutex);
          ++released;
          changed.notify_all();
          break;
        }
        default: break;
      }
    }
    gc_Close(out);
    gc_Close(in);
  });
  // Hang guards only: a loaded machine may take long, but not this long.
  const auto bound = std::chrono::seconds(30);
  bool guarded = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait returns the value of its condition, so guarded is false if the time ran out first.
    guarded = changed.wait_for(lock, bound, [&] { return armed; });
  }
  // The offer comes from a separate program through the control socket. QUORVEL_SIM_CONTROL must
  // be set, as the test starting this child does.
  const auto offer = runProgram(QUORVEL_SIMCTL, {std::getenv("QUORVEL_SIM_CONTROL"), "dlg offer B2-T2 ani=5551234 dnis=1000"});
  std::printf("offer: %s", offer.output.c_str());
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Two releases are expected, one for each line. If the first guard ran out, this wait is
    // skipped and the function goes straight on to ending the thread.
    guarded = guarded && changed.wait_for(lock, bound, [&] { return released == 2; });
  }
  std::printf("guards %s\n", guarded ? "held" : "ran out");
  // Has to come before the join, also after a guard ran out: the board thread waits without a
  // bound, and this event is what ends its loop.
  std::printf("wake-up=%d\n", sr_putevt(0, 0, 0, nullptr, 0));
  board.join();
  // The thread has been joined, so its map can be read without the lock. A std::map is ordered by
  // key, so "in" is printed before "out".
  for (const auto& [line, types] : seen) {
    std::printf("%s:", line.c_str());
    for (long type : types) std::printf(" %ld", type);
    std::printf("\n");
  }
  for (const qsim::JournalEntry& entry : journal().latest(100, "q931"))
    if (entry.field("dir") == "in") std::printf("far end %s on %s\n", entry.field("msg").c_str(), entry.thread.c_str());
}

// Puts a space before each number, matching how the child prints its event types, so the two texts
// can be compared directly.
std::string typeList(std::initializer_list<long> types) {
  std::string text;
  for (long type : types) text += " " + std::to_string(type);
  return text;
}

TEST(ProcessOnTheRealClock, AThreadWaitingWithoutABoundGetsItsEventsWithNoTestThreadDriving) {
  Quorvel::Testing::TempDir dir;
  // The policy drives the outgoing call: alert@5 leads to GCEV_ALERTING and answer@10 to
  // GCEV_CONNECTED, in the order expected below.
  std::ofstream(dir.file("far-end.sim")) << "dlg policy B2-T* alert@5 answer@10\n";
  const auto child = runInChild(runOnTheRealClock, {{"QUORVEL_SIM_CLOCK", "real"},
                                                    {"QUORVEL_SIM_CONTROL", dir.file("control")},
                                                    {"QUORVEL_SIM_SCRIPT", dir.file("far-end.sim")}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("offer: ok line=B2-T2 crn="), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("guards held\nwake-up=0\n"), std::string::npos) << child.output;
  const std::string out = "out:" + typeList({GCEV_OPENEX, GCEV_UNBLOCKED, GCEV_ALERTING, GCEV_CONNECTED, GCEV_DROPCALL,
                                             GCEV_RELEASECALL});
  const std::string in = "in:" + typeList({GCEV_OPENEX, GCEV_UNBLOCKED, GCEV_OFFERED, GCEV_ANSWERED, GCEV_DROPCALL,
                                           GCEV_RELEASECALL});
  // The two lists are matched as adjacent whole lines, so an extra, missing or reordered event on
  // either line fails the test.
  EXPECT_NE(child.output.find(in + "\n" + out + "\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("far end CONNECT on qsim-engine"), std::string::npos)
      << "the policy's steps run on the clock's thread\n"
      << child.output;
  // The SETUP belongs to the offered call and must appear on the control thread, unlike the
  // CONNECT, which the policy produced.
  EXPECT_NE(child.output.find("far end SETUP on qsim-control"), std::string::npos) << child.output;
}

}  // namespace
