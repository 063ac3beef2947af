// The CT-bus devices of a channel's line side on simulated boards: the
// receive slot, listen and unlisten as the bus's listen matrix shows them,
// refusals with their error lines, and destruction while listening.
#include <dlgsim/srl.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <memory>

#include "DialogicCTBusDevice.h"
#include "DialogicHelperMethods.h"
#include "DialogicTestSupport.h"

namespace {
// What the next gc_Listen or gc_UnListen answers instead of the library; 0: pass on.
std::atomic<int> g_gcListenRefusal{0};
// Running totals that are not reset here, so a test compares them before and after.
std::atomic<std::size_t> g_gcListens{0};
std::atomic<std::size_t> g_gcUnlistens{0};
}  // namespace

// In front of the library's: counted, refused once on demand.
extern "C" int gc_Listen(LINEDEV line, SC_TSINFO* slots, int mode) {
  // RTLD_NEXT finds the definition that comes after this one in load order, which is the
  // library's. The static keeps the address, so the lookup is done once.
  static const auto next = reinterpret_cast<int (*)(LINEDEV, SC_TSINFO*, int)>(dlsym(RTLD_NEXT, "gc_Listen"));
  ++g_gcListens;
  // The exchange reads and clears in one step, so a refusal hits a single call and the next one
  // goes through. The call was counted above, so a refused call is in the total too.
  const int refusal = g_gcListenRefusal.exchange(0);
  return refusal != 0 ? refusal : next(line, slots, mode);
}

extern "C" int gc_UnListen(LINEDEV line, int mode) {
  static const auto next = reinterpret_cast<int (*)(LINEDEV, int)>(dlsym(RTLD_NEXT, "gc_UnListen"));
  ++g_gcUnlistens;
  const int refusal = g_gcListenRefusal.exchange(0);
  return refusal != 0 ? refusal : next(line, mode);
}

namespace Quorvel::Dialogic {
namespace {

using Testing::DialogicTest;

// Opens one channel for each kind of CT-bus device, and runs the same checks over all of them
// through the table that kinds() builds.
class DialogicCTBusDevices : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    // The analog slot=200 is the same number that the analog devices below are given as their
    // third argument.
    configure("board springware Springware SIM\nspan isdn t1 slot=0\nanalog slot=200\n");
    m_digital = dt_open("dtiB1T1", 0);
    m_analog = dx_open("dxxxB1C1", 0);
    // The line is on T2 while the digital device has T1, so each kind has its own entry in the
    // listen matrix.
    m_line = openLine(":N_dtiB1T2");
  }
  // The handles are closed while the base fixture is still up; its own TearDown has to come last.
  void TearDown() override {
    dt_close(m_digital);
    dx_close(m_analog);
    gc_Close(m_line);
    DialogicTest::TearDown();
  }

  // One row per device class: how to build it, where to see its effect, and how to count and
  // refuse its calls. The tests loop over the rows and need no branches of their own.
  struct Kind {
    const char* name;
    std::function<std::unique_ptr<CTBusDevice>()> make;
    const char* routed;  // the device whose listening the matrix shows
    const char* listenCall;
    const char* unlistenCall;
    // The board is asked: the calls so far, listen then unlisten.
    std::function<std::pair<std::size_t, std::size_t>()> calls;
    // The next call of that name is refused.
    std::function<void(const char*)> refuse;
  };
  std::vector<Kind> kinds() const {
    // Local copies let the make functions capture plain numbers by value instead of the fixture.
    const int digital = m_digital, analog = m_analog;
    const long line = m_line;
    // Counts by the length of the simulator's journal for each call name. The returned function
    // keeps this, so a row must not outlive the fixture.
    auto journalled = [this](const char* listen, const char* unlisten) {
      return [=, this] { return std::make_pair(journal(listen).size(), journal(unlisten).size()); };
    };
    // Arms a fault under the call's name. The GlobalCall variant below ignores the name, because a
    // single flag serves both calls and the next of either takes it.
    auto refusedByBoard = [](const char* call) { qsim::dlg::fail(call, qsim::dlg::Fault{.error = EDX_BADPARM}); };
    // Any result but 0 is a refusal of GlobalCall.
    auto refusedByGlobalCall = [](const char*) { g_gcListenRefusal = 1; };
    auto counted = [] { return std::make_pair(g_gcListens.load(), g_gcUnlistens.load()); };
    return {
        {"digital", [=] { return std::make_unique<DigitalCTBusDevice>(digital, 11); }, "dtiB1T1", "dt_listen",
         "dt_unlisten", journalled("dt_listen", "dt_unlisten"), refusedByBoard},
        {"analog", [=] { return std::make_unique<SpringwareAnalogCTBusDevice>(analog, 11, 200); }, "dxxxB1C1",
         "ag_listen", "ag_unlisten", journalled("ag_listen", "ag_unlisten"), refusedByBoard},
        {"GlobalCall", [=] { return std::make_unique<GlobalCallCTBusDevice>(line, 11); }, "dtiB1T2", "gc_Listen",
         "gc_UnListen", counted, refusedByGlobalCall},
    };
  }
  // The error line of a refused call, with the device's error read now.
  std::string errorLine(const Kind& kind, bool listen, unsigned long slot) const {
    // The wording differs by kind: the digital line names no method, the other two do. Only a
    // board's listen line carries the time slot, so callers pass 0 for unlisten.
    std::ostringstream text;
    const std::string kindName = kind.name;
    if (kindName == "GlobalCall") {
      text << "(DialogicGlobalCallCTBusDevice::" << (listen ? "listen" : "unlisten") << ") Error calling "
           << (listen ? "gc_Listen" : "gc_UnListen") << " on line dev " << m_line << " : "
           << getLastGlobalCallError();
      return text.str();
    }
    const int handle = kindName == "digital" ? m_digital : m_analog;
    if (kindName == "digital")
      text << "DialogicDigitalCTBusDevice: Error calling ";
    else
      text << "DialogicSpringwareAnalogCTBusDevice::" << (listen ? "listen()" : "unlisten()") << " Error calling ";
    text << (listen ? kind.listenCall : kind.unlistenCall) << " on network device handle " << handle;
    if (listen) text << " timeslot: " << slot;
    // This must run before another call on the handle can change its last error, so the tests
    // build the expected line right after the refusal.
    text << " Lasterror = " << ATDV_LASTERR(handle) << " Err Msg = " << ATDV_ERRMSGP(handle);
    return text.str();
  }

  int m_digital = -1;
  int m_analog = -1;
  LINEDEV m_line = 0;
};

// Moves from slot 2000 to 2001 without an unlisten between: two listen calls are counted and the
// matrix shows 2001 alone.
TEST_F(DialogicCTBusDevices, ListenAndUnlistenAsTheMatrixShows) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto device = kind.make();
    unsigned long slot = 0;
    EXPECT_TRUE(device->getRxTimeslot(slot));
    EXPECT_EQ(slot, 11u);
    // Differences are taken from here, since the counters may already hold calls made for earlier
    // kinds.
    const auto before = kind.calls();
    EXPECT_TRUE(device->listen(2000));
    EXPECT_TRUE(device->listen(2001));
    EXPECT_EQ(kind.calls().first - before.first, 2u);
    EXPECT_EQ(qsim::dlg::device(kind.routed).listening(), 2001);
    EXPECT_TRUE(device->isListening());
    EXPECT_TRUE(device->unlisten());
    EXPECT_FALSE(qsim::dlg::device(kind.routed).listening());
    EXPECT_FALSE(device->isListening());
    // Not listening: the board is asked all the same.
    EXPECT_TRUE(device->unlisten());
    EXPECT_EQ(kind.calls().second - before.second, 2u);
  }
}

// A refused listen must leave the flag false and a refused unlisten must leave it true, so
// isListening keeps agreeing with the matrix.
TEST_F(DialogicCTBusDevices, ARefusalIsAFailureThatKeepsTheFlag) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    m_log->clear();
    auto device = kind.make();
    kind.refuse(kind.listenCall);
    EXPECT_FALSE(device->listen(2000));
    EXPECT_FALSE(device->isListening());
    EXPECT_FALSE(qsim::dlg::device(kind.routed).listening());
    // Comparing the whole list also proves that the refusal logged exactly one error.
    EXPECT_EQ(m_log->messages(ERROR), std::vector<std::string>{errorLine(kind, true, 2000)});

    m_log->clear();
    // Succeeds because the refusal above has been used up; the second half needs a device that
    // really listens.
    ASSERT_TRUE(device->listen(2000));
    kind.refuse(kind.unlistenCall);
    EXPECT_FALSE(device->unlisten());
    EXPECT_TRUE(device->isListening());
    EXPECT_EQ(qsim::dlg::device(kind.routed).listening(), 2000);
    EXPECT_EQ(m_log->messages(ERROR), std::vector<std::string>{errorLine(kind, false, 0)});
    // Ends the listening, so that the destructor at the end of the turn has nothing left to undo.
    EXPECT_TRUE(device->unlisten());
  }
}

// Covers the destructor twice for each kind: once when its unlisten works, and once when it is
// refused.
TEST_F(DialogicCTBusDevices, ADeviceLetGoWhileListeningUnlistensFirst) {
  Testing::LogCapture assertions("quorvel.infra.Assertion", ERROR);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto device = kind.make();
    ASSERT_TRUE(device->listen(2000));
    device.reset();
    EXPECT_FALSE(qsim::dlg::device(kind.routed).listening());
    EXPECT_TRUE(assertions.messages(ERROR).empty());

    device = kind.make();
    ASSERT_TRUE(device->listen(2000));
    kind.refuse(kind.unlistenCall);
    // The refused unlisten leaves the flag set, so the destructor reports one assertion and the
    // channel goes on listening to 2000.
    device.reset();
    ASSERT_EQ(assertions.messages(ERROR).size(), 1u);
    // Only the start of the message is compared, which leaves out whatever the report adds after
    // the condition.
    EXPECT_EQ(assertions.messages(ERROR)[0].rfind("Assertion failed (!m_bListening)", 0), 0u);
    // Cleared for the next kind, whose first half expects no assertion. The channel left listening
    // does not disturb it, as each kind is routed through another device.
    assertions.clear();
    EXPECT_EQ(qsim::dlg::device(kind.routed).listening(), 2000);
  }
}

TEST_F(DialogicCTBusDevices, TheAnalogLineKeepsItsVoiceSlot) {
  // Slots 11 and 200 differ on purpose: a mix-up of the receive slot and the voice slot would
  // show.
  const SpringwareAnalogCTBusDevice device(m_analog, 11, 200);
  EXPECT_EQ(device.getVoiceTxTimeslot(), 200);
}

}  // namespace
}  // namespace Quorvel::Dialogic
