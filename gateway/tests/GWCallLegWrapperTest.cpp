/*
 * Checks how a CallLegWrapper answers events in its different states: which calls it makes on its
 * leg, which state it goes to and when it lets the leg go. A Start lists the steps that bring a
 * new wrapper to a state, and WrapperDriver replays them over a recording leg and then sends the
 * event under test. The driver and the leg share one list of calls, which is emptied after the
 * steps so that it shows the tested event alone. Failed assertions are read back from the captured
 * log, so a capture has to exist before the events whose lines it should hold. The table covers
 * the ordinary transitions, and the single tests after it cover refused events, log lines and
 * starting states.
 */
#include "GWCallLegWrapper.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/TaskObjectContainer>

#include "CallEngineTestSupport.h"
#include "GWCallOutProxyFactory.h"
#include "GWRoutingSessionFactory.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using namespace Quorvel::GW::Testing;
using Quorvel::Testing::LogCapture;

namespace {

using Type = CallEngineEvent::EventType;

// How a wrapper is brought to the state a row starts from.
enum Step { INVITE, TRANSFER, ACCEPT, CONNECT, ROUTE_TWO, KEEP_ONE_QUEUED, STOP };

// Which proxy an event names as its source. The same HUNGUP means different things by origin: in
// ESTABLISHING_OUTLEG a MINE one ends the wrapper without a leg call, while an OTHER one makes it
// call inviteRejected(3).
enum Origin { MINE, OTHER };

// The leg type matters before any step runs, because an INLEG wrapper begins in IDLE and an OUTLEG
// one in CONNECTED.
struct Start {
  // Used for printing a row, not for checking the state; some names carry an extra word such as
  // "transfer" to tell apart two ways into one state.
  const char* name;
  CallLegWrapper::LegType legType;
  // Replayed in this order by WrapperDriver::run; an empty list leaves the wrapper as it was
  // constructed.
  std::vector<Step> steps;
};

// Rows keep the addresses of these constants, and the table test compares such an address, so a
// copy of a Start would not count as the same one.
const Start kIdle{"IDLE", CallLegWrapper::INLEG, {}};
const Start kEstablishing{"ESTABLISHING_OUTLEG", CallLegWrapper::INLEG, {INVITE}};
// No routing result comes first, so the queue is empty when the acceptance arrives. With two legs
// queued the wrapper would stay in ESTABLISHING_OUTLEG.
const Start kAccepted{"INVITE_ACCEPTED", CallLegWrapper::INLEG, {INVITE, ACCEPT}};
// ROUTE_TWO has to come before CONNECT: with two legs queued a connection leads to
// FIRST_LEG_CONNECTED, with one it would go straight to CONNECTED.
const Start kFirstLeg{"FIRST_LEG_CONNECTED", CallLegWrapper::INLEG, {INVITE, ROUTE_TWO, CONNECT}};
// The queue is cut to one leg before ACCEPT because an acceptance with two legs queued is not
// passed on to the leg, and this start needs one that was.
const Start kFirstLegAccepted{"FIRST_LEG_CONNECTED accepted", CallLegWrapper::INLEG,
                              {INVITE, ROUTE_TWO, CONNECT, KEEP_ONE_QUEUED, ACCEPT}};
// The same state as kConnected, but reached by an incoming leg through an invitation, so that STOP
// can be checked from either side.
const Start kConnectedIn{"CONNECTED in", CallLegWrapper::INLEG, {INVITE, CONNECT}};
const Start kConnected{"CONNECTED", CallLegWrapper::OUTLEG, {}};
const Start kConnectedInvite{"CONNECTED_ESTABLISHING_OUTLEG", CallLegWrapper::OUTLEG, {INVITE}};
// Shares its state with kConnectedInvite, yet the wrapper remembers the request: a later
// outCONNECTED gives remoteConnected(1) after an invitation, but transferSuccess and then hangup
// after a transfer.
const Start kConnectedTransfer{"CONNECTED_ESTABLISHING_OUTLEG transfer", CallLegWrapper::OUTLEG, {TRANSFER}};
const Start kConnectedAccepted{"CONNECTED_INVITE_ACCEPTED", CallLegWrapper::OUTLEG, {INVITE, ACCEPT}};
const Start kConnectedTransferAccepted{"CONNECTED_INVITE_ACCEPTED transfer", CallLegWrapper::OUTLEG,
                                       {TRANSFER, ACCEPT}};
const Start kDisconnected{"DISCONNECTED", CallLegWrapper::INLEG, {STOP}};

// One row of the state tables: from a state, an event (with where it
// comes from and how many routed legs are queued) makes these leg calls,
// in this order, and leads to that state.
struct Row {
  const Start* start;
  Type event;
  Origin origin;
  // Size given to the routed leg queue after the steps and just before the event, replacing what
  // the steps left there.
  int queued;
  // Compared as a whole, so an extra call, a lacking one or a changed order fails the row.
  std::vector<std::string> calls;
  // Compared as text with getStateName(). "DISCONNECTED" also makes the test expect a finished
  // wrapper and one deleted leg.
  const char* next;
};

// GoogleTest finds this operator through the namespace of Row and uses it to print the parameter;
// without it a failing row would show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& row) {
  return os << row.start->name << " + " << CallEngineEvent::getTypeString(row.event)
            << (row.origin == MINE ? " (mine)" : " (other)") << " queued=" << row.queued;
}

// Drives one wrapper over recording legs; its own proxy is identifier 1,
// the other leg's 2.
class WrapperDriver {
public:
  // The leg gets pointers to m_calls and m_legDeletions. Both are declared before m_pWrapper, so
  // they exist before the leg is made and outlive the wrapper when the driver is destroyed.
  explicit WrapperDriver(CallLegWrapper::LegType type) {
    if (type == CallLegWrapper::INLEG) {
      m_pWrapper = std::make_unique<CallLegWrapper>(new RecordingInLeg(&m_calls, &m_legDeletions), proxyData(MINE),
                                                    "call-1");
    } else {
      m_pWrapper = std::make_unique<CallLegWrapper>(new RecordingOutLeg(&m_calls, &m_legDeletions), proxyData(MINE),
                                                    "call-1", false);
    }
  }

  // Built anew on each call from the same container and identifier, so an event made with MINE
  // carries the same values the wrapper was constructed with.
  CallSMProxyData proxyData(Origin origin) { return CallSMProxyData(&m_container, origin == MINE ? 1 : 2, true); }

  // The event of that type with the record its type calls for.
  std::unique_ptr<CallEngineEvent> event(Type type, Origin origin) {
    const CallSMProxyData from = proxyData(origin);
    // The record class has to fit the type, since the wrapper refuses, for example, an
    // outINVITE_ACCEPTED that arrives as a plain EventImpl.
    switch (type) {
      case CallEngineEvent::INVITE:
      case CallEngineEvent::TRANSFER:
        return std::make_unique<LegInfoEvent>(type, from, legInfo("pstn.in.dnis", "100"));
      case CallEngineEvent::outINVITE_ACCEPTED:
        // This 1 is what the expected calls show again as inviteAccepted(1) or
        // transferAccepted(1).
        return std::make_unique<RingTypeEvent>(type, from, static_cast<RingType>(1));
      case CallEngineEvent::outINVITE_REJECTED:
        return std::make_unique<ConnFailureEvent>(type, from, ConnectionFailureType(BUSY_CONN_FAILURE));
      case CallEngineEvent::outCONNECTED:
        return std::make_unique<ConnectionTypeEvent>(type, from, Call::CAD_CONNECT);
      case CallEngineEvent::outCONNECTION_FAILED:
        return std::make_unique<ConnFailureEvent>(type, from, ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
      case CallEngineEvent::cePROXY_DISABLED:
        return std::make_unique<ProxyDisabledEvent>(from);
      case CallEngineEvent::STOP:
        // A STOP carries no proxy, so the origin given in a row has no effect on it.
        return std::make_unique<EventImpl>(type);
      default:
        // Also takes values outside the named types, which lets a test send type 40.
        return std::make_unique<EventImpl>(type, from);
    }
  }

  // The event lives until processEvent returns. The result is true for events the wrapper ignores
  // as well, and false for those it refuses.
  bool process(Type type, Origin origin) { return m_pWrapper->processEvent(*event(type, origin)); }
  bool routeTo(unsigned legs) {
    RoutingResult result;
    // The entries are default-constructed, as these tests depend on how many legs there are and
    // not on what is in them.
    result.getRoutedLegInfoVector().resize(legs);
    return m_pWrapper->processEvent(RoutingResultEvent(proxyData(OTHER), result));
  }
  // Sets the size directly, without an event: surplus legs are dropped from the end and new ones
  // are default-constructed. The count must not be negative, or the cast would turn it into a huge
  // size.
  void queue(int legs) { m_pWrapper->getRoutedLegQueue().resize(static_cast<std::size_t>(legs)); }

  void run(const std::vector<Step>& steps) {
    // Requests come from the wrapper's own proxy and the answers to them from the other leg, as in
    // the rows of the table.
    for (const Step step : steps) {
      switch (step) {
        case INVITE: process(CallEngineEvent::INVITE, MINE); break;
        case TRANSFER: process(CallEngineEvent::TRANSFER, MINE); break;
        case ACCEPT: process(CallEngineEvent::outINVITE_ACCEPTED, OTHER); break;
        case CONNECT: process(CallEngineEvent::outCONNECTED, OTHER); break;
        case ROUTE_TWO: routeTo(2); break;
        case KEEP_ONE_QUEUED: queue(1); break;
        case STOP: m_pWrapper->stop(); break;
      }
    }
    // Drops the calls made on the way. Reaching INVITE_ACCEPTED already records inviteAccepted(1),
    // which would otherwise stand in front of the calls a row expects.
    m_calls.clear();
  }

  CallLegWrapper& wrapper() { return *m_pWrapper; }
  std::vector<std::string> m_calls;
  // Lets a test see that the leg is gone while the wrapper itself still exists.
  std::atomic<int> m_legDeletions{0};

private:
  // The proxies point to this container, so it is declared before the wrapper and destroyed after
  // it.
  TaskObjectVector<CallSMInterface> m_container;
  std::unique_ptr<CallLegWrapper> m_pWrapper;
};

class CallLegWrapperTable : public ::testing::TestWithParam<Row> {};

// A named empty list, because a bare {} cannot be passed to EXPECT_EQ.
const std::vector<std::string> kNone;

// The wrapper's lines carry the call's prefix ("call-id=<id> INLEG "): the
// lines at that level, without it.
std::vector<std::string> lines(const LogCapture& capture, LogLevel level) {
  std::vector<std::string> found;
  for (const std::string& message : capture.messages(level)) {
    // Searching for "LEG " fits both INLEG and OUTLEG. The first match counts, so a state name
    // such as ESTABLISHING_OUTLEG later in the line is kept; a line without a match is kept whole.
    const auto prefixEnd = message.find("LEG ");
    found.push_back(prefixEnd == std::string::npos ? message : message.substr(prefixEnd + 4));
  }
  return found;
}

// The conditions of the failed assertions, in order.
std::vector<std::string> assertions(const LogCapture& capture) {
  std::vector<std::string> found;
  for (const std::string& line : lines(capture, ERROR)) {
    const std::string head = "Assertion failed (";
    // Lines at ERROR that do not begin with the head are skipped. The end is sought as ") file="
    // and not as a lone bracket, because a condition may hold brackets itself: "Assertion failed
    // (m_callLegWr.eventIsMine(in_event)) file=..." gives "m_callLegWr.eventIsMine(in_event)".
    if (line.rfind(head, 0) == 0) found.push_back(line.substr(head.size(), line.find(") file=") - head.size()));
  }
  return found;
}

}  // namespace

TEST_P(CallLegWrapperTable, MakesTheLegCallsAndGoesToTheNextState) {
  const Row& row = GetParam();
  // Opened before the steps run, so an assertion that fails on the way to the starting state fails
  // the row too.
  LogCapture capture("quorvel.gw", WARN);
  WrapperDriver driver(row.start->legType);
  driver.run(row.start->steps);
  // kFirstLegAccepted keeps the queue its own steps arranged; for the other starts the row
  // decides.
  if (row.start != &kFirstLegAccepted) driver.queue(row.queued);

  EXPECT_TRUE(driver.process(row.event, row.origin));
  EXPECT_EQ(driver.m_calls, row.calls);
  EXPECT_STREQ(driver.wrapper().getStateName(), row.next);
  EXPECT_EQ(assertions(capture), kNone);
  const bool disconnected = std::string(row.next) == "DISCONNECTED";
  EXPECT_EQ(driver.wrapper().isOver(), disconnected);
  // The driver still holds the wrapper here, so a count of 1 shows that the leg was deleted on
  // disconnection and not along with the wrapper.
  EXPECT_EQ(driver.m_legDeletions, disconnected ? 1 : 0);
}

using E = CallEngineEvent;

// Example: kFirstLeg with outCONNECTED and queued=1 replays INVITE, ROUTE_TWO and CONNECT, cuts
// the queue from two legs to one and sends the event, which gives remoteConnected(1) and
// CONNECTED; with queued=2 there is no call and the state stays. The arguments 1 and 4 in the
// expected calls belong to the events built by WrapperDriver::event, whereas 3, 8 and 21 appear
// for events that carry no such value, so the wrapper supplies them.
INSTANTIATE_TEST_SUITE_P(
    StateTables, CallLegWrapperTable,
    ::testing::Values(
        // IDLE
        Row{&kIdle, E::STOP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kIdle, E::ceHANGUP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kIdle, E::INVITE, MINE, 0, kNone, "ESTABLISHING_OUTLEG"},
        Row{&kIdle, E::TRANSFER, MINE, 0, kNone, "ESTABLISHING_OUTLEG"},
        Row{&kIdle, E::HUNGUP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kIdle, E::cePROXY_DISABLED, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kIdle, E::outCONNECTED, OTHER, 0, kNone, "IDLE"},
        // ESTABLISHING_OUTLEG
        Row{&kEstablishing, E::STOP, MINE, 0, {"inviteRejected(8)"}, "DISCONNECTED"},
        Row{&kEstablishing, E::ceHANGUP, MINE, 0, {"inviteRejected(8)"}, "DISCONNECTED"},
        Row{&kEstablishing, E::HUNGUP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kEstablishing, E::HUNGUP, OTHER, 0, {"inviteRejected(3)"}, "DISCONNECTED"},
        Row{&kEstablishing, E::cePROXY_DISABLED, MINE, 0, {"inviteRejected(21)"}, "DISCONNECTED"},
        Row{&kEstablishing, E::cePROXY_DISABLED, OTHER, 0, kNone, "ESTABLISHING_OUTLEG"},
        Row{&kEstablishing, E::outINVITE_ACCEPTED, OTHER, 1, {"inviteAccepted(1)"}, "INVITE_ACCEPTED"},
        Row{&kEstablishing, E::outINVITE_ACCEPTED, OTHER, 2, kNone, "ESTABLISHING_OUTLEG"},
        Row{&kEstablishing, E::outINVITE_REJECTED, OTHER, 0, {"inviteRejected(1)"}, "DISCONNECTED"},
        Row{&kEstablishing, E::outCONNECTED, OTHER, 1, {"remoteConnected(1)"}, "CONNECTED"},
        Row{&kEstablishing, E::outCONNECTED, OTHER, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kEstablishing, E::outCONNECTION_FAILED, OTHER, 0, {"remoteConnectionFailed(4)"}, "DISCONNECTED"},
        Row{&kEstablishing, E::TRANSFER, MINE, 0, kNone, "ESTABLISHING_OUTLEG"},
        // INVITE_ACCEPTED
        Row{&kAccepted, E::STOP, MINE, 0, {"remoteConnectionFailed(8)"}, "DISCONNECTED"},
        Row{&kAccepted, E::ceHANGUP, MINE, 0, {"remoteConnectionFailed(8)"}, "DISCONNECTED"},
        Row{&kAccepted, E::HUNGUP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kAccepted, E::HUNGUP, OTHER, 0, {"remoteConnectionFailed(3)"}, "DISCONNECTED"},
        Row{&kAccepted, E::cePROXY_DISABLED, MINE, 0, {"remoteConnectionFailed(21)"}, "DISCONNECTED"},
        Row{&kAccepted, E::cePROXY_DISABLED, OTHER, 0, kNone, "INVITE_ACCEPTED"},
        Row{&kAccepted, E::outINVITE_ACCEPTED, OTHER, 0, kNone, "INVITE_ACCEPTED"},
        Row{&kAccepted, E::outINVITE_REJECTED, OTHER, 0, {"remoteConnectionFailed(1)"}, "DISCONNECTED"},
        Row{&kAccepted, E::outCONNECTED, OTHER, 0, {"remoteConnected(1)"}, "CONNECTED"},
        Row{&kAccepted, E::outCONNECTED, OTHER, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kAccepted, E::outCONNECTION_FAILED, OTHER, 0, {"remoteConnectionFailed(4)"}, "DISCONNECTED"},
        Row{&kAccepted, E::INVITE, MINE, 0, kNone, "INVITE_ACCEPTED"},
        // FIRST_LEG_CONNECTED
        Row{&kFirstLeg, E::STOP, MINE, 2, {"remoteConnectionFailed(8)"}, "DISCONNECTED"},
        Row{&kFirstLeg, E::ceHANGUP, MINE, 2, {"remoteConnectionFailed(8)"}, "DISCONNECTED"},
        Row{&kFirstLeg, E::INVITE, MINE, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kFirstLeg, E::HUNGUP, MINE, 2, kNone, "DISCONNECTED"},
        Row{&kFirstLeg, E::HUNGUP, OTHER, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kFirstLeg, E::cePROXY_DISABLED, MINE, 2, {"remoteConnectionFailed(8)"}, "DISCONNECTED"},
        Row{&kFirstLeg, E::cePROXY_DISABLED, OTHER, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kFirstLeg, E::outINVITE_ACCEPTED, OTHER, 1, {"inviteAccepted(1)"}, "FIRST_LEG_CONNECTED"},
        Row{&kFirstLeg, E::outINVITE_ACCEPTED, OTHER, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kFirstLeg, E::outINVITE_REJECTED, OTHER, 2, {"inviteRejected(1)"}, "DISCONNECTED"},
        Row{&kFirstLeg, E::outCONNECTED, OTHER, 1, {"remoteConnected(1)"}, "CONNECTED"},
        Row{&kFirstLeg, E::outCONNECTED, OTHER, 2, kNone, "FIRST_LEG_CONNECTED"},
        Row{&kFirstLeg, E::outCONNECTION_FAILED, OTHER, 2, {"remoteConnectionFailed(4)"}, "DISCONNECTED"},
        Row{&kFirstLeg, E::TRANSFER, MINE, 2, kNone, "FIRST_LEG_CONNECTED"},
        // CONNECTED, either side
        Row{&kConnected, E::STOP, MINE, 0, {"hangup"}, "DISCONNECTED"},
        Row{&kConnectedIn, E::STOP, MINE, 0, {"hangup"}, "DISCONNECTED"},
        Row{&kConnected, E::ceHANGUP, MINE, 0, {"hangup"}, "DISCONNECTED"},
        Row{&kConnected, E::HUNGUP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kConnected, E::HUNGUP, OTHER, 0, kNone, "CONNECTED"},
        Row{&kConnected, E::INVITE, OTHER, 0, kNone, "CONNECTED_ESTABLISHING_OUTLEG"},
        Row{&kConnected, E::TRANSFER, MINE, 0, kNone, "CONNECTED_ESTABLISHING_OUTLEG"},
        Row{&kConnected, E::cePROXY_DISABLED, MINE, 0, {"hangup"}, "DISCONNECTED"},
        Row{&kConnected, E::cePROXY_DISABLED, OTHER, 0, kNone, "CONNECTED"},
        Row{&kConnected, E::outINVITE_ACCEPTED, OTHER, 0, kNone, "CONNECTED"},
        // CONNECTED_ESTABLISHING_OUTLEG, for an invitation and for a transfer
        Row{&kConnectedInvite, E::STOP, MINE, 0, {"inviteRejected(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedInvite, E::ceHANGUP, MINE, 0, {"inviteRejected(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedInvite, E::cePROXY_DISABLED, OTHER, 0, {"inviteRejected(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedInvite, E::HUNGUP, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kConnectedInvite, E::HUNGUP, OTHER, 0, {"inviteRejected(3)"}, "CONNECTED"},
        Row{&kConnectedInvite, E::outINVITE_ACCEPTED, OTHER, 0, {"inviteAccepted(1)"}, "CONNECTED_INVITE_ACCEPTED"},
        Row{&kConnectedInvite, E::outINVITE_REJECTED, OTHER, 0, {"inviteRejected(1)"}, "CONNECTED"},
        Row{&kConnectedInvite, E::outCONNECTED, OTHER, 0, {"remoteConnected(1)"}, "CONNECTED"},
        Row{&kConnectedInvite, E::outCONNECTION_FAILED, OTHER, 0, {"remoteConnectionFailed(4)"}, "CONNECTED"},
        Row{&kConnectedInvite, E::INVITE, MINE, 0, kNone, "CONNECTED_ESTABLISHING_OUTLEG"},
        Row{&kConnectedTransfer, E::STOP, MINE, 0, {"transferFailure(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedTransfer, E::HUNGUP, OTHER, 0, {"inviteRejected(3)"}, "CONNECTED"},
        Row{&kConnectedTransfer, E::outINVITE_ACCEPTED, OTHER, 0, {"transferAccepted(1)"}, "CONNECTED_INVITE_ACCEPTED"},
        Row{&kConnectedTransfer, E::outINVITE_REJECTED, OTHER, 0, {"transferFailure(1)"}, "CONNECTED"},
        Row{&kConnectedTransfer, E::outCONNECTED, OTHER, 0, {"transferSuccess", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedTransfer, E::outCONNECTION_FAILED, OTHER, 0, {"transferFailure(4)"}, "CONNECTED"},
        // CONNECTED_INVITE_ACCEPTED, for an invitation and for a transfer
        Row{&kConnectedAccepted, E::STOP, MINE, 0, {"remoteConnectionFailed(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedAccepted, E::ceHANGUP, MINE, 0, {"remoteConnectionFailed(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedAccepted, E::cePROXY_DISABLED, MINE, 0, {"remoteConnectionFailed(8)", "hangup"},
            "DISCONNECTED"},
        Row{&kConnectedAccepted, E::HUNGUP, MINE, 0, {"hangup"}, "DISCONNECTED"},
        Row{&kConnectedAccepted, E::HUNGUP, OTHER, 0, {"remoteConnectionFailed(3)"}, "CONNECTED"},
        Row{&kConnectedAccepted, E::outCONNECTED, OTHER, 0, {"remoteConnected(1)"}, "CONNECTED"},
        Row{&kConnectedAccepted, E::outCONNECTION_FAILED, OTHER, 0, {"remoteConnectionFailed(4)"}, "CONNECTED"},
        Row{&kConnectedAccepted, E::outINVITE_ACCEPTED, OTHER, 0, kNone, "CONNECTED_INVITE_ACCEPTED"},
        Row{&kConnectedAccepted, E::outINVITE_REJECTED, OTHER, 0, kNone, "CONNECTED_INVITE_ACCEPTED"},
        Row{&kConnectedTransferAccepted, E::STOP, MINE, 0, {"transferFailure(8)", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedTransferAccepted, E::outCONNECTED, OTHER, 0, {"transferSuccess", "hangup"}, "DISCONNECTED"},
        Row{&kConnectedTransferAccepted, E::outCONNECTION_FAILED, OTHER, 0, {"transferFailure(4)"}, "CONNECTED"},
        // DISCONNECTED ignores everything
        Row{&kDisconnected, E::INVITE, MINE, 0, kNone, "DISCONNECTED"},
        Row{&kDisconnected, E::outCONNECTED, OTHER, 0, kNone, "DISCONNECTED"}));

// The steps have already passed one acceptance to the leg. A second acceptance, or a rejection
// after it, is refused with false, makes no leg call and leaves the state alone.
TEST(CallLegWrapper, AnAcceptanceInFirstLegConnectedComesOnlyOnce) {
  for (const Type event : {E::outINVITE_ACCEPTED, E::outINVITE_REJECTED}) {
    LogCapture capture("quorvel.gw", ERROR);
    WrapperDriver driver(CallLegWrapper::INLEG);
    driver.run(kFirstLegAccepted.steps);
    EXPECT_FALSE(driver.process(event, OTHER));
    EXPECT_EQ(driver.m_calls, kNone);
    EXPECT_STREQ(driver.wrapper().getStateName(), "FIRST_LEG_CONNECTED");
    // The capture covers the steps as well, so exactly one entry also shows that the first
    // acceptance raised no assertion.
    EXPECT_EQ(assertions(capture), std::vector<std::string>{"m_callLegWr.m_bInviteAccepted == false"});
  }
}

// Each case sends the right type as a plain EventImpl, which lacks the data the state needs. The
// wrapper must notice this before it calls the leg or changes state.
TEST(CallLegWrapper, AnEventOfTheWrongRecordClassIsRefusedWithoutTransition) {
  struct Case {
    const Start* start;
    Type event;
    const char* assertion;
  };
  for (const Case& c : {Case{&kEstablishing, E::outINVITE_ACCEPTED, "pRingTypeEvent != 0"},
                        Case{&kEstablishing, E::outINVITE_REJECTED, "pConnFailureEvent != 0"},
                        Case{&kEstablishing, E::outCONNECTED, "pConnectionTypeEvent != 0"},
                        Case{&kAccepted, E::outCONNECTION_FAILED, "pConnFailureEvent != 0"},
                        Case{&kConnectedInvite, E::outINVITE_ACCEPTED, "pRingTypeEvent != 0"},
                        Case{&kConnectedAccepted, E::outCONNECTED, "pConnectionTypeEvent != 0"},
                        Case{&kConnectedTransfer, E::outCONNECTION_FAILED, "pConnFailureEvent != 0"},
                        Case{&kIdle, E::reGET_ROUTING_RESULT_SUCCESS, "pRoutingEvent != 0"}}) {
    LogCapture capture("quorvel.gw", ERROR);
    WrapperDriver driver(c.start->legType);
    driver.run(c.start->steps);
    // Read from the wrapper and not taken from the Start, whose name may have a word added, as in
    // kConnectedTransfer. The std::string also makes the later comparison go by text and not by
    // pointer.
    const std::string before = driver.wrapper().getStateName();
    EXPECT_FALSE(driver.wrapper().processEvent(EventImpl(c.event, driver.proxyData(OTHER)))) << c.assertion;
    EXPECT_EQ(driver.m_calls, kNone);
    EXPECT_EQ(driver.wrapper().getStateName(), before);
    EXPECT_EQ(assertions(capture), std::vector<std::string>{c.assertion});
  }
}

TEST(CallLegWrapper, MediaAvailableAfterDisconnectionFindsNoLeg) {
  WrapperDriver driver(CallLegWrapper::INLEG);
  EXPECT_TRUE(driver.wrapper().mediaAvailable());
  EXPECT_EQ(driver.m_calls, std::vector<std::string>{"mediaAvailable"});
  // Stopping releases the leg, and run() empties the list, so the earlier mediaAvailable call does
  // not count in the last check.
  driver.run({STOP});
  EXPECT_EQ(driver.wrapper().getType(), CallLegWrapper::DISCONNECTED_LEG);
  // Opened after the stop so that the line about the absent leg is the only one expected at INFO.
  LogCapture capture("quorvel.gw", INFO);
  EXPECT_TRUE(driver.process(E::MEDIA_AVAILABLE, OTHER));
  EXPECT_EQ(lines(capture, INFO), std::vector<std::string>{"mediaAvailable invoked while m_pCallLeg is NULL"});
  EXPECT_EQ(driver.m_calls, kNone);
}

// An OUTLEG wrapper is already CONNECTED. The routing result is still accepted there: the wrapper
// logs the complaint, returns true and queues all three legs.
TEST(CallLegWrapper, AMultiLegRuleWhileConnectedIsReportedAndQueuedAllTheSame) {
  WrapperDriver driver(CallLegWrapper::OUTLEG);
  LogCapture capture("quorvel.gw", DEBUG);
  EXPECT_TRUE(driver.routeTo(3));
  std::vector<std::string> logged;
  // Goes through the events of all levels together, which keeps the order between the two lines
  // whatever level each has. Unlike lines(), the loop relies on the prefix being present.
  for (const auto& event : capture.events()) {
    if (event.level >= DEBUG) logged.push_back(event.message.substr(event.message.find("LEG ") + 4));
  }
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(logged, (std::vector<std::string>{"multi-leg routing rules not supported when CONNECTED",
                                              "CallLegWrapper qRoutedLegInfo size = 3"}));
  EXPECT_EQ(driver.wrapper().getRoutedLegQueue().size(), 3U);
}

// The starts kIdle and kConnected have no steps and rely on these initial states.
TEST(CallLegWrapper, StartsConnectedAsAnOutLegAndIdleAsAnInLeg) {
  WrapperDriver out(CallLegWrapper::OUTLEG);
  EXPECT_TRUE(out.wrapper().isConnected());
  EXPECT_STREQ(out.wrapper().getStateName(), "CONNECTED");
  WrapperDriver in(CallLegWrapper::INLEG);
  EXPECT_FALSE(in.wrapper().isConnected());
  EXPECT_STREQ(in.wrapper().getStateName(), "IDLE");
  EXPECT_FALSE(in.wrapper().isOver());
}

TEST(CallLegWrapper, UnknownTypesAreUnexpectedAndRoutingFailuresIgnored) {
  WrapperDriver driver(CallLegWrapper::INLEG);
  LogCapture capture("quorvel.gw", WARN);
  EXPECT_TRUE(driver.process(static_cast<Type>(40), OTHER));
  EXPECT_EQ(lines(capture, WARN), std::vector<std::string>{std::string("unexpected event (type=") + "???" + ") in state IDLE"});
  // These types are known but have no effect in IDLE: they are reported as processed and the state
  // stays.
  for (const Type ignored : {E::reGET_ROUTING_RESULT_FAILURE, E::outPROCEEDING}) {
    EXPECT_TRUE(driver.process(ignored, OTHER));
    EXPECT_STREQ(driver.wrapper().getStateName(), "IDLE");
  }
}

// The recording leg notes the number of parameters, so two empty ones are enough to show that the
// list arrives whole.
TEST(CallLegWrapper, SendsInfoMessagesToItsLeg) {
  WrapperDriver driver(CallLegWrapper::OUTLEG);
  EXPECT_TRUE(driver.wrapper().sendInfoMsg({Parameter(), Parameter()}));
  EXPECT_EQ(driver.m_calls, std::vector<std::string>{"sendInfoMsg(2)"});
}

// In contrast to a record of the wrong class, the failed assertion does not stop the event here:
// it is logged, the wrapper still returns true and goes to DISCONNECTED. The IDLE rows of the
// table send the same types as MINE, where no assertion fails.
TEST(CallLegWrapper, AnIdleLegReportsAnEndThatIsNotItsOwnAndEndsAllTheSame) {
  for (const Type event : {E::HUNGUP, E::cePROXY_DISABLED}) {
    LogCapture capture("quorvel.gw", ERROR);
    WrapperDriver driver(CallLegWrapper::INLEG);
    EXPECT_TRUE(driver.process(event, OTHER));
    EXPECT_EQ(assertions(capture), std::vector<std::string>{"m_callLegWr.eventIsMine(in_event)"});
    EXPECT_STREQ(driver.wrapper().getStateName(), "DISCONNECTED");
  }
}
