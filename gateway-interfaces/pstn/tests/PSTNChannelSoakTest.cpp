// A thousand random cycles of one channel machine: inbound and outbound
// calls, glare, one- and two-channel transfers, hang-ups from either side,
// channel operations, stop and kill, each step a well-typed event of the
// board, the engine, the media or the timers. After every step the channel
// has a state, a kill ends it at once, and a channel at rest or final holds
// no call and no registration. QUORVEL_SOAK_SEED replays a seed.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/Assertion>

#include "ChannelBench.h"
#include "PSTNBoardChannel.h"
#include "PSTNLegInfoEvent.h"

namespace Quorvel {
namespace {

using Testing::CallRecord;
using Testing::ChannelBench;
using Testing::RecordingCallOut;

// Together these allow at most 30,000 steps after the opening ones; a cycle whose channel comes to
// rest or ends uses fewer.
constexpr int kCycles = 1000;
constexpr int kStepsPerCycle = 30;

// Drives one bench through many cycles. The bench is kept from cycle to cycle until its channel
// reaches FINAL; check() then drops it, and the next cycle builds another. A null m_pBench is thus
// the sign that the channel has ended, and it must be tested before t() or resting() is used
// again.
class ChannelSoak {
public:
  // The random choices of a run all draw from this one generator, so a seed replays a run only
  // while the draws keep their number and order. Adding a chance() anywhere changes what an old
  // seed does.
  explicit ChannelSoak(unsigned seed) : m_rng(seed) {}

  // One cycle: a call or an operation started on a resting channel, then
  // random events until it rests again or the steps run out.
  void cycle() {
    if (!m_pBench) fresh();
    start();
    // start() ends in a check() of its own, which may already have dropped the bench.
    if (!m_pBench) return;
    // A failed ASSERT in check() leaves check() alone, so the loop asks HasFailure() to stop at
    // the step that failed. If the steps run out first, the bench stays as it is and the next
    // cycle begins in the middle of a call.
    for (int i = 0; i < kStepsPerCycle && !::testing::Test::HasFailure(); ++i) {
      step();
      check();
      if (!m_pBench) return;   // ended in FINAL
      // Has to follow the null test above, as resting() reads the bench.
      if (resting()) return;
    }
  }

  // Also called when the bench is already gone, where reset() does nothing.
  void finish() { m_pBench.reset(); }

  std::vector<std::string> m_trail;   // the last cycle's steps, for a failure

private:
  using Event = PSTNEvent;

  // Both ends are included: uniform(0, 2) gives 0, 1 or 2.
  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
  // chance(65) holds for the draws 1 to 65 out of 100, so the argument is a plain percentage.
  bool chance(int percent) { return uniform(1, 100) <= percent; }

  void fresh() {
    m_pBench = std::make_unique<ChannelBench>(PSTNChannel::BIDIR);
    m_pBench->rest();
    m_trail.clear();
  }

  ChannelBench& t() { return *m_pBench; }

  bool resting() const {
    const std::string state = m_pBench->state();
    return state == "IDLE" || state == "WAITING_FOR_PSTN_CALL";
  }

  // Call it after the event, since it records the state the step led to. It reads the bench, so it
  // must also come before check() can drop it.
  void note(const std::string& step) { m_trail.push_back(step + " -> " + t().state()); }

  void start() {
    m_trail.clear();
    // What a cycle logs is read after each of its steps.
    t().logs.clear();
    t().cdr.clear();
    // Of six equal draws two dial out; the two-channel transfer, the offer, the detected call and
    // the operation get one each.
    switch (uniform(0, 5)) {
      case 0:
      case 1:
        dial();
        break;
      case 2: {
        // The second channel of a two-channel transfer.
        if (!t().channel.availableForOutCall()) return;
        const auto supervision = static_cast<PSTN::TransferSupervision>(uniform(0, 2));
        // The invite is sent only if the channel could be bound, but the attempt goes into the
        // trail either way.
        if (t().bindTransfer(supervision)) t().invite("5551234");
        note("two-channel transfer " + std::string(PSTN::getTransferSupervision(supervision)));
        break;
      }
      case 3:
        t().offer();
        note("offer");
        break;
      case 4:
        t().event(Event::eBOARD_CALL_DETECTED);
        note("detected");
        break;
      default:
        operation();
    }
    check();
  }

  void dial() {
    // A channel that cannot take an outbound call is left alone, and no step is noted.
    if (!t().channel.availableForOutCall()) return;
    // The record sits on the heap behind a unique_ptr, so the reference given to the call-out
    // stays good when the vector grows and moves its elements.
    m_calls.emplace_back(std::make_unique<CallRecord>());
    const char* numbers[] = {"5551234", "%0", "", "12W3"};
    std::unique_ptr<CallOutInterface> out(new RecordingCallOut(*m_calls.back()));
    // The channel takes over the call-out only when initOutCall() returns true. Until then the
    // unique_ptr owns it and deletes it on a refusal; without the release() it would be deleted
    // twice.
    if (t().channel.initOutCall(out.get(), "out", PSTNStateMachine::ProxyData(&t().netIf.container, 7, true))) {
      out.release();
      // The first number is used 85 times in 100; the other three share the rest, about 5 each.
      t().invite(chance(85) ? numbers[0] : numbers[uniform(1, 3)]);
    }
    note("dial");
  }

  void operation() {
    static const Event::EventType ops[] = {Event::eQUIESCE_CHANNEL, Event::ePUT_CHANNEL_OUT_OF_SERVICE,
                                           Event::ePUT_CHANNEL_IN_SERVICE};
    const Event::EventType type = ops[uniform(0, 2)];
    t().op(type);
    note(PSTNEvent::getEventTypeString(type));
  }

  // Covers the enum values 0 to 21. The bounds are written out here, so they have to be kept in
  // step with the enum.
  ConnectionFailureType failure() { return ConnectionFailureType(static_cast<ConnectionFailureEnum>(uniform(0, 21))); }

  // The event a call or an operation in that state most likely meets next.
  void progress() {
    const std::string state = t().state();
    // A waiting report goes first, whatever the state, because the channel may need it before it
    // can move on.
    if (!t().netIf.reports.empty()) {
      note(deliverReport());
    } else if (state == "CALLING_PSTN") {
      // Four equal outcomes: alerting, remote alerting, a connect with no ringing before it, and
      // an incoming call that collides with the outbound one.
      const int pick = uniform(0, 3);
      if (pick == 3) {
        t().offer();   // glare
      } else if (pick == 2) {
        t().channel.processEvent(PSTNBoardChannel::ConnectionEvent("B1C1", Call::NOTENABLED_CONNECT));
      } else {
        t().event(pick == 0 ? Event::eBOARD_ALERTING : Event::eBOARD_ALERTING_REMOTE);
      }
      note("progress");
    } else if (state == "PSTN_RINGING") {
      t().channel.processEvent(PSTNBoardChannel::ConnectionEvent("B1C1", Call::NOTENABLED_CONNECT));
      note("answered");
    } else if (state == "DETECTED_PSTN") {
      t().offer();
      note("offer");
    } else if (state == "CALLENG_INVITED" || state == "ACCEPTED_PSTN" || state == "CALLENG_ACCEPTED") {
      t().engineEvent(chance(70) ? Event::eCALLENG_REMOTE_CONNECTED : Event::eCALLENG_INVITE_ACCEPTED);
      note("engine answers");
    } else if (state.rfind("ACCEPTING_PSTN", 0) == 0) {
      // Compares the beginning of the name, so states that carry a suffix after ACCEPTING_PSTN are
      // taken here as well.
      t().event(Event::eBOARD_CALL_ACCEPTED);
      note("accepted");
    } else if (state == "CALLENG_CONNECTED") {
      t().event(Event::eBOARD_CALL_ANSWERED);
      note("answered");
    } else if (state == "CONNECTED") {
      connected();
    } else if (state == "DROP_PSTN") {
      // Half the time the media stops before the line is dropped, so the drop is also met with no
      // such stop ahead of it.
      if (chance(50)) t().mediaStopped();
      t().event(Event::eBOARD_CALL_DROPPED);
      note("dropped");
    } else if (state == "GOING_OUT_OF_SERVICE" || state == "GOING_IN_SERVICE") {
      t().event(state == "GOING_IN_SERVICE" ? Event::eBOARD_CHANNEL_IN_SERVICE : Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
      note("service confirmed");
    } else if (state == "OUT_OF_SERVICE") {
      t().op(Event::ePUT_CHANNEL_IN_SERVICE);
      note("in service");
    } else if (state == "ALARMED") {
      t().event(Event::eBOARD_CHANNEL_ALARM_CLEARED);
      note("alarm cleared");
    } else {
      // States not named above end up here, the resting ones included: cycle() takes a step before
      // it first asks whether the channel rests, so a start that did nothing is followed by a
      // random event.
      randomEvent();
    }
  }

  void connected() {
    // The inner state decides first. Where nothing is pending in it, 40 in 100 draws ask for a
    // transfer and the other 60 are split evenly, 30 for a hang-up by the engine and 30 for one by
    // the line.
    const std::string inner = t().inner();
    if (inner == "CONNECTED::STARTING_MEDIA") {
      t().mediaStatuses();
      note("media up");
    } else if (inner == "CONNECTED::1CHXFER") {
      if (chance(50)) {
        t().event(Event::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
      } else {
        t().channel.processEvent(PSTNBoardChannel::PSTN1ChannelXferFailureEvent("B1C1", failure()));
      }
      note("one-channel transfer outcome");
    } else if (inner.find("STOPPING") != std::string::npos) {
      t().mediaStopped();
      note("media down");
    } else if (chance(40)) {
      transferRequest();
    } else if (chance(50)) {
      t().engineEvent(Event::eCALLENG_HANGUP);
      note("engine hang-up");
    } else {
      t().event(Event::eBOARD_CALL_DISCONNECTED);
      note("line hang-up");
    }
  }

  void transferRequest() {
    CallLegInfoImpl leg;
    leg.setStringParameter("pstn.out.phoneNumber", "5550000");
    leg.setStringParameter("pstn.out.transfer.timeoutMs", "1000");
    m_calls.emplace_back(std::make_unique<CallRecord>());
    // Three types and three supervisions give nine combinations. randomEvent() also sends this in
    // states without a call, so the channel must cope with a request it cannot carry out.
    t().channel.processEvent(PSTN1ChannelXferRequest(leg, new RecordingCallOut(*m_calls.back()),
                                                     static_cast<PSTN::TransferType>(uniform(0, 2)),
                                                     static_cast<PSTN::TransferSupervision>(uniform(0, 2))));
    note("one-channel transfer request");
  }

  void step() {
    // About two steps in three follow the likely course, so that calls get far enough for the
    // random events to hit the later states.
    if (chance(65)) {
      progress();
    } else {
      randomEvent();
    }
  }

  void randomEvent() {
    const std::string state = t().state();
    const bool beforeAnswer = state == "CALLING_PSTN" || state == "PSTN_RINGING";
    std::string what;
    // There are 28 equal draws. Labels that share a body, such as 5 and 6 for a drop, double its
    // weight to 2 in 28, and 27 falls to the default. A new case needs the upper bound raised with
    // it.
    switch (uniform(0, 27)) {
      case 0:
        t().event(Event::eBOARD_ALERTING);
        what = "alerting";
        break;
      case 1:
        t().event(Event::eBOARD_ALERTING_REMOTE);
        what = "alerting remote";
        break;
      case 2:
        t().channel.processEvent(PSTNBoardChannel::ConnectionEvent("B1C1", Call::NOTENABLED_CONNECT));
        what = "connected";
        break;
      case 3:
        t().channel.processEvent(PSTNBoardChannel::MakeCallFailureEvent("B1C1", failure()));
        what = "make-call failure";
        break;
      case 4:
        // Before the answer the board reports a lost line as a failure.
        if (!beforeAnswer) t().event(Event::eBOARD_CALL_DISCONNECTED);
        what = "disconnected";
        break;
      case 5:
      case 6:
        t().event(Event::eBOARD_CALL_DROPPED);
        what = "dropped";
        break;
      case 7:
        t().offer();
        what = "incoming call";
        break;
      case 8:
        t().event(Event::eBOARD_CALL_ACCEPTED);
        what = "accepted";
        break;
      case 9:
        t().event(Event::eBOARD_CALL_ANSWERED);
        what = "answered";
        break;
      case 10:
        t().event(chance(50) ? Event::eBOARD_CHANNEL_ALARMED : Event::eBOARD_CHANNEL_ALARM_CLEARED);
        what = "alarm";
        break;
      case 11:
        t().event(chance(50) ? Event::eBOARD_CHANNEL_OUT_OF_SERVICE : Event::eBOARD_CHANNEL_IN_SERVICE);
        what = "service confirmation";
        break;
      case 12:
        if (chance(50)) {
          t().event(Event::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
        } else {
          t().channel.processEvent(PSTNBoardChannel::PSTN1ChannelXferFailureEvent("B1C1", failure()));
        }
        what = "one-channel transfer outcome";
        break;
      case 13:
        t().event(Event::eMEDIA_START_CMD);
        what = "board media start";
        break;
      case 14:
      case 15:
        t().engineEvent(Event::eCALLENG_HANGUP);
        what = "engine hang-up";
        break;
      case 16:
        t().channel.processEvent(PSTNRingTypeEvent(Event::eCALLENG_INVITE_ACCEPTED, static_cast<RingType>(uniform(1, 2))));
        what = "engine accepted";
        break;
      case 17:
        t().engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
        what = "engine connected";
        break;
      case 18:
        t().channel.processEvent(PSTNConnFailureEvent(
            chance(50) ? Event::eCALLENG_INVITE_REJECTED : Event::eCALLENG_REMOTE_CONN_FAILED, failure()));
        what = "engine failure";
        break;
      case 19:
        transferRequest();
        // transferRequest() has written its own note, so returning here avoids a second one;
        // operation() and dial() are followed by a return for the same reason.
        return;
      case 20:
        t().mediaStatuses();
        what = "media started on the endpoint";
        break;
      case 21:
        t().mediaStopped();
        what = "media stopped on the endpoint";
        break;
      case 22:
      case 23:
        what = deliverReport();
        break;
      case 24:
        if (chance(50)) {
          what = fireTimer();
          break;
        }
        t().event(Event::eBOARD_ALERTING);
        what = "alerting";
        break;
      case 25:
        operation();
        return;
      case 26:
        // A stop is rare, 1 in 28 and then 1 in 10, or about one random event in 280; the other
        // draws dial instead. The kill below has the same odds.
        if (chance(10)) {
          t().engineEvent(Event::eSTOP);
          what = "stop";
        } else {
          dial();
          return;
        }
        break;
      default:
        if (chance(10)) {
          t().engineEvent(Event::eKILL);
          note("kill");
          // The bench is still there at this point; the check() that follows the step in cycle()
          // drops it.
          EXPECT_EQ(t().state(), "FINAL");   // in one step
          return;
        }
        t().event(Event::eBOARD_CALL_DETECTED);
        what = "detected";
    }
    note(what);
  }

  std::string deliverReport() {
    if (t().netIf.reports.empty()) return "no report";
    // A copy, not a reference: the erase below removes the element, and its text is still used in
    // the return value.
    const std::string report = t().netIf.reports.front();
    for (Event::EventType type :
         {Event::eCALLENG_MEDIA_STARTED, Event::eCALLENG_MEDIA_STOPPED, Event::eCALLENG_MEDIA_FAILED}) {
      if (report == PSTNEvent::getEventTypeString(type)) {
        t().deliverReport(type);
        return "report " + report;
      }
    }
    // Reached when the front report is none of the three media types. Removing it keeps it from
    // blocking the reports behind it, as the front one is the only one looked at.
    t().netIf.reports.erase(t().netIf.reports.begin());
    return "report dropped " + report;
  }

  std::string fireTimer() {
    auto& timers = t().netIf.timers.m_timers;
    if (timers.empty()) return "no timer";
    // Fires the first timer in the container's order, so no random draw is spent on the choice.
    t().netIf.timers.fire(timers.begin()->first);
    return "timer";
  }

  // Runs after each step, and after the opening one. The state is copied first because finish()
  // destroys the bench it came from.
  void check() {
    const std::string state = t().state();
    ASSERT_FALSE(state.empty()) << "no current state";
    const bool final = state == "FINAL";
    // In the states between, a call may rightly hold its proxies, so these four checks are limited
    // to a channel at rest or final.
    if (resting() || final) {
      EXPECT_EQ(t().netIf.activeCalls(), 0) << state;
      EXPECT_FALSE(t().channel.getCallEngProxyData().proxyActive()) << state;
      EXPECT_FALSE(t().channel.getMediaProxyData().proxyActive()) << state;
      EXPECT_FALSE(t().channel.isCallOngoing()) << state;
    }
    EXPECT_TRUE(t().assertions().empty()) << state;
    if (final) {
      finish();
      // Holds only once finish() has destroyed the channel, and only while no other bench exists
      // in the process.
      EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0U);
    }
  }

  std::mt19937 m_rng;
  // The call engine's records outlive the channels that may end bound.
  std::vector<std::unique_ptr<CallRecord>> m_calls;
  // Declared after m_calls so that it is destroyed first: members go in reverse order, and a
  // channel still bound to a call may reach its record on the way out.
  std::unique_ptr<ChannelBench> m_pBench;
};

unsigned soakSeed() {
  const char* given = std::getenv("QUORVEL_SOAK_SEED");
  // The text is read as decimal, and text with no leading number gives the seed 0. Without the
  // variable each run draws a new seed.
  return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
}

TEST(PSTNChannelSoak, RandomCyclesKeepTheChannelWhole) {
  const unsigned seed = soakSeed();
  // Printed and flushed before the first cycle, because an assertion that aborts the process
  // leaves no later chance to show the seed.
  std::cout << "QUORVEL_SOAK_SEED=" << seed << std::endl;
  // Any failed assertion ends the run where it happened.
  const bool aborting = Assertion::getAbortOnAssert();
  // The setting is shared by the whole process, so the old value is saved above and put back after
  // the run. EXPECT failures do not leave the function, so the restoring line is reached after
  // them too.
  Assertion::setAbortOnAssert(true);
  {
    ChannelSoak soak(seed);
    for (int i = 0; i < kCycles && !::testing::Test::HasFailure(); ++i) {
      soak.cycle();
      if (::testing::Test::HasFailure()) {
        std::cout << "cycle " << i << ":" << std::endl;
        // Shows the steps of the failing cycle alone, since start() empties the trail each time.
        // If that cycle began in the middle of a call, what led there has to be replayed from the
        // seed.
        for (const std::string& step : soak.m_trail) std::cout << "  " << step << std::endl;
      }
    }
    // The last cycle may leave a channel alive, which would spoil the count of machines below.
    soak.finish();
  }
  Assertion::setAbortOnAssert(aborting);
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0U);
}

}  // namespace
}  // namespace Quorvel
