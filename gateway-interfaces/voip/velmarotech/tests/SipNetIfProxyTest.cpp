// The proxies through which the call engine, the media engine and the SIP
// stack reach a machine: each report is one event for the machine, posted
// to the machine's task, here a test task; the plug-in is not running and
// serves the releases on that task (and refuses an outbound leg's
// acquisition: the test registers the machine itself).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/MediaEndpointCapacity>

#include "InSipLegInterfaceProxy.h"
#include "KvSipReferMessage.h"
#include "OutCallEvents.h"
#include "RtpCallbackProxy.h"
#include "SipNetIfTestSupport.h"
#include "SipTestMessages.h"
#include "VoipInCallLegProxy.h"
#include "VoipOutCallLegProxy.h"
#include "VoipTestTask.h"
#include "quorvel-testing/AccountingTest.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// Calls proxies from the test thread and checks what arrives on a task's thread. A call on a proxy
// posts work to the task's queue; there the machine is looked up by its identifier and given the
// event, and the test reads the result with a further task.run, which comes behind what was posted
// before. The leg and media tests use a machine that records its events; the adapter tests let the
// call task make the machine and read its events from the log. The last test ends a whole set of
// proxies and then checks their accounts.
template <class Machine>
class MachineProxyTest : public ::testing::Test {
protected:
  // The machine is in the container from the start under a fixed identifier. The leg and media
  // fixtures get it registered a second time, under the identifier of the proxy they make.
  MachineProxyTest() { m_container.insertObject(m_uiMachineId, m_machine); }
  // Behind the releases the test's proxies posted.
  ~MachineProxyTest() override {
    // A test may have stopped the task already, and a stopped task would not run the release.
    // Otherwise the release goes through the queue, so the container is not changed under work
    // that is still using it.
    if (task.getTaskState() == Task::RUNNING_STATE) task.run([&] { m_container.releaseObject(m_uiMachineId); });
  }

  // The machine's events, read on the task once what was posted has run.
  std::vector<std::string> eventsSeen() {
    std::vector<std::string> names;
    // The task fills a local variable by reference, which works because run comes back only after
    // the function has run. EXPECT is used since a fatal assertion cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(task.run([&] {
      for (const auto& event : m_pMachine->events) {
        std::ostringstream text;
        event->write(text);
        names.push_back(text.str());
      }
    }));
    return names;
  }
  // Reads without going through the task, so it may be called only after eventsSeen has returned
  // and nothing more was posted. There has to be at least one event.
  const VoipEvent& lastEvent() { return *m_pMachine->events.back(); }

  KvVoipGatewayNetIf netIf;
  SipCallTask& calls = netIf.getCallTask(0);
  // Maps identifiers to machines. Posted work finds its machine here, so an identifier that was
  // released leads nowhere and the event is dropped.
  TaskObjectVector<Machine> m_container;
  StackIDGenerator m_generator;
  const unsigned m_uiMachineId = 7;
  // The same machine as m_machine, but with its recording type, to reach the events. It has to
  // stand before m_machine, which is initialised from it.
  RecordingMachine<Machine>* m_pMachine = new RecordingMachine<Machine>;
  // The fixture's own reference: it keeps the machine and its recorded events readable after the
  // container has released every identifier.
  CountedObjPtr<Machine, ReferenceCount> m_machine{m_pMachine};
  // Last: it ends first, with what is still queued on it.
  VoipTestTask task;
};
using ProxyTest = MachineProxyTest<InStateMachine>;

// The leg proxy registers the machine under its own identifier.
class LegProxyTest : public ProxyTest {
protected:
  std::unique_ptr<VoipInCallLegProxy> newLeg() {
    std::unique_ptr<VoipInCallLegProxy> leg;
    // Made on the task because the constructor registers the machine in the container, which the
    // work queued on that task uses as well.
    EXPECT_TRUE(task.run([&] {
      leg.reset(new VoipInCallLegProxy(m_generator, task.getActivationQueue(), m_container, calls, m_machine));
    }));
    return leg;
  }
};

// The operations of a leg of either direction and the event each posts;
// an outbound leg does not take the four results of the far end (they are
// the call engine's to give).
struct LegOperationCase {
  const char* event;
  // Takes the common base CallLeg, so that one table serves the inbound and the outbound proxy.
  std::function<bool(CallLeg&)> operation;
  // Checks what the event carries. The checks cast to a reference, so an event of the wrong class
  // throws and fails the test instead of being taken for a wrong value.
  std::function<bool(const VoipEvent&)> fields;
  // True unless an entry says otherwise. It is both the expected return value of the operation on
  // an outbound leg and the sign that an event is posted.
  bool outboundTakes = true;
};

std::vector<LegOperationCase> legOperationCases() {
  // Captured by value in the lambdas below, since they are called after this function has
  // returned.
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  // For events without a field to compare; the event's text is still checked by the tests.
  const auto none = [](const VoipEvent&) { return true; };
  return {
      {"eAPI_HANGUP", [](CallLeg& leg) { return leg.hangup(); }, none},
      {"eAPI_INVITE_ACCEPTED", [](CallLeg& leg) { return leg.inviteAccepted(RingType(2)); },
       [](const VoipEvent& e) { return dynamic_cast<const InviteAcceptedEvent&>(e).getRingType() == RingType(2); },
       false},
      {"eAPI_INVITE_REJECTED", [busy](CallLeg& leg) { return leg.inviteRejected(busy); },
       [](const VoipEvent& e) {
         return dynamic_cast<const InviteRejectedEvent&>(e).getInvFailType().getValue() == BUSY_CONN_FAILURE;
       },
       false},
      {"eAPI_REMOTE_CONNECTED", [](CallLeg& leg) { return leg.remoteConnected(Call::ConnectionType(3)); },
       [](const VoipEvent& e) {
         return dynamic_cast<const RemoteConnEvent&>(e).getConnType() == Call::ConnectionType(3);
       },
       false},
      {"eAPI_REMOTE_CONN_FAILED", [busy](CallLeg& leg) { return leg.remoteConnectionFailed(busy); },
       [](const VoipEvent& e) {
         return dynamic_cast<const RemoteConnFailedEvent&>(e).getConnFailType().getValue() == BUSY_CONN_FAILURE;
       },
       false},
      {"eAPI_MEDIA_START_CMD", [](CallLeg& leg) { return leg.mediaAvailable(); }, none},
      {"eAPI_SEND_INFO_MSG", [](CallLeg& leg) { return leg.sendInfoMsg(std::vector<Parameter>(1)); },
       [](const VoipEvent& e) { return dynamic_cast<const SendInfoMsgEvent&>(e).getInfoMsg().size() == 1; }},
      {"eAPI_TRANSFER_ACCEPTED",
       [](CallLeg& leg) { return static_cast<TransferNotifiable&>(leg).transferAccepted(RingType(1)); },
       [](const VoipEvent& e) { return dynamic_cast<const TransferAcceptedEvent&>(e).getRingType() == RingType(1); }},
      {"eAPI_TRANSFER_SUCCESS", [](CallLeg& leg) { return static_cast<TransferNotifiable&>(leg).transferSuccess(); },
       none},
      {"eAPI_TRANSFER_FAILURE",
       [busy](CallLeg& leg) { return static_cast<TransferNotifiable&>(leg).transferFailure(busy); },
       [](const VoipEvent& e) {
         return dynamic_cast<const TransferFailureEvent&>(e).getTransferFailureType().getValue() == BUSY_CONN_FAILURE;
       }},
  };
}

TEST_F(LegProxyTest, EachOperationIsOneEventWithItsFields) {
  auto leg = newLeg();
  EXPECT_STREQ("SIP IN", leg->getEngineName());
  // One leg serves all the cases and the machine keeps every event, so the list grows by one each
  // time and only its last entry belongs to the current case.
  for (const LegOperationCase& c : legOperationCases()) {
    SCOPED_TRACE(c.event);
    ASSERT_TRUE(c.operation(*leg));
    const auto seen = eventsSeen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(c.event, seen.back());
    // eventsSeen has just waited for the task, so the last event can be read from this thread.
    EXPECT_TRUE(c.fields(lastEvent()));
  }
}

// The call engine's outbound leg: the plug-in (not running) refuses its
// acquisition, so the test registers the machine under the leg's identifier.
class OutLegProxyTest : public MachineProxyTest<OutStateMachine> {
protected:
  std::unique_ptr<VoipOutCallLegProxy> newLeg() {
    std::unique_ptr<VoipOutCallLegProxy> leg;
    // Two runs: the first makes the leg, the second registers the machine under the identifier the
    // leg was given. Until then an operation would find no machine.
    EXPECT_TRUE(task.run([&] {
      leg.reset(new VoipOutCallLegProxy(m_generator, task.getActivationQueue(), m_container, calls,
                                        new RecordingCallOut(m_rejections), "out-proxy"));
    }));
    EXPECT_TRUE(task.run([&] { m_container.insertObject(leg->getID(), m_machine); }));
    return leg;
  }
  // Filled by the RecordingCallOut handed to the leg, with the reason for each refusal.
  std::vector<ConnectionFailureEnum> m_rejections;
};

TEST_F(OutLegProxyTest, EachOperationIsOneEventWithItsFieldsAndTheFarEndsResultsAreRefused) {
  LogCapture assertions("quorvel", ERROR);
  auto leg = newLeg();
  EXPECT_STREQ("SIP OUT", leg->getEngineName());
  // One routed leg with a request URI is put into the call, and the count of 1 is looked for again
  // in the event the machine receives.
  CallLegInfoImpl routed;
  routed.setStringParameter("sip.out.requestUri", "sip:callee@127.0.0.1:9");
  CallInfoImpl call;
  call.addLegInfo(routed);
  ASSERT_TRUE(leg->invite(call));
  ASSERT_EQ(std::vector<std::string>{"eAPI_INVITE"}, eventsSeen());
  EXPECT_EQ(1, dynamic_cast<const InviteEvent&>(lastEvent()).getCallInfo().getNumLeg());
  // Starts at 1 for the invite above. Of the ten operations in the table six are posted and four
  // refused, so the loop ends with posted at 7 and refused at 4.
  std::size_t posted = 1;
  // Signed, to match the result type of count_if in the comparison below.
  std::ptrdiff_t refused = 0;
  for (const LegOperationCase& c : legOperationCases()) {
    SCOPED_TRACE(c.event);
    // A refused operation returns false, an accepted one true.
    EXPECT_EQ(c.outboundTakes, c.operation(*leg));
    const auto seen = eventsSeen();
    if (!c.outboundTakes) {
      ++refused;
      EXPECT_EQ(posted, seen.size()) << "nothing posted";
      // The capture covers the whole test, so the assertions add up: after the second refused
      // operation two matching lines are expected, not one.
      const auto notImplemented = assertions.failedAssertions();
      EXPECT_EQ(refused, std::count_if(notImplemented.begin(), notImplemented.end(), [](const std::string& line) {
                  return line.find("Not implemented : OutCallLeg::") != std::string::npos;
                }));
      continue;
    }
    // Counting as well as comparing the last entry shows that the operation posted exactly one
    // event.
    ASSERT_EQ(++posted, seen.size());
    EXPECT_EQ(c.event, seen.back());
    EXPECT_TRUE(c.fields(lastEvent()));
  }
  // The plug-in refused the acquisition while not running.
  EXPECT_EQ(std::vector<ConnectionFailureEnum>{SERVER_SHUTTING_DOWN_CONN_FAILURE}, m_rejections);
}

TEST_F(LegProxyTest, AHangupThenTheLegsEndReachTheMachineInThatOrder) {
  auto leg = newLeg();
  // Taken now because the leg is gone when the container is asked for it.
  const unsigned id = leg->getID();
  LogCapture log("quorvel.voip.KvVoipGatewayNetIf", DEBUG);
  ASSERT_TRUE(leg->hangup());
  // The leg's end posts a release behind the hang-up. Were the two to run the other way round, the
  // hang-up would find no machine and the list below would be empty.
  leg.reset();
  EXPECT_EQ(std::vector<std::string>{"eAPI_HANGUP"}, eventsSeen());
  // The release ran behind it: the registration is gone.
  ASSERT_TRUE(task.run([&] { EXPECT_TRUE(m_container.getObject(id).isNull()); }));
  // The release also reaches the interface, which looks among its own active calls. The test's
  // machine was put only into m_container, so this warning is expected.
  EXPECT_TRUE(log.contains(WARN, "unable to find in state machine in active hash"));
}

TEST_F(LegProxyTest, OnceTheTaskHasStoppedEveryOperationSucceedsWithoutEffect) {
  auto leg = newLeg();
  task.stop();
  // Waiting matters: afterwards no thread of the task is left, so the events can be read directly
  // at the end of the test.
  task.waitUntilDone();
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  // True does not mean delivered here: once the task is gone the operations report success and the
  // machine gets nothing.
  EXPECT_TRUE(leg->hangup());
  EXPECT_TRUE(leg->inviteAccepted(RingType(1)));
  EXPECT_TRUE(leg->inviteRejected(busy));
  EXPECT_TRUE(leg->remoteConnected(Call::ConnectionType(1)));
  EXPECT_TRUE(leg->remoteConnectionFailed(busy));
  EXPECT_TRUE(leg->mediaAvailable());
  EXPECT_TRUE(leg->sendInfoMsg({}));
  EXPECT_TRUE(leg->transferAccepted(RingType(1)));
  EXPECT_TRUE(leg->transferSuccess());
  EXPECT_TRUE(leg->transferFailure(busy));
  // The leg's destructor has a release to post as well and has to cope with the stopped task in
  // the same way.
  leg.reset();
  EXPECT_TRUE(m_pMachine->events.empty());
}

class MediaProxyTest : public ProxyTest {
protected:
  std::unique_ptr<RtpCallbackProxy<InStateMachine>> newMediaProxy(unsigned streamIndex) {
    std::unique_ptr<RtpCallbackProxy<InStateMachine>> proxy;
    // This proxy does not register the machine itself, so the test does it under the proxy's
    // identifier, in the same run and thus before any callback can post.
    EXPECT_TRUE(task.run([&] {
      proxy.reset(new RtpCallbackProxy<InStateMachine>(calls, m_generator, task.getActivationQueue(), m_container,
                                                       streamIndex));
      m_container.insertObject(proxy->getID(), m_machine);
    }));
    return proxy;
  }
};

TEST_F(MediaProxyTest, EachCallbackIsOneMediaEventOfItsStream) {
  struct Case {
    const char* event;
    std::function<bool(MediaEndpointCallback&)> callback;
  };
  // A capacity that could not be had arrives as the same kind of event as one that was delivered,
  // differing here only in direction. A notification without content is still an event, with an
  // undefined direction.
  const Case cases[] = {
      {"eMEDIA_SET_CAPACITY, stream-id= 1, dir= RX_DIRECTION",
       [](MediaEndpointCallback& c) { return c.setCapacity(MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity); }},
      {"eMEDIA_SET_CAPACITY, stream-id= 1, dir= TX_DIRECTION",
       [](MediaEndpointCallback& c) { return c.getCapacityFailure(MediaEndpoint::TX_DIRECTION); }},
      {"eMEDIA_OP_STATUS, stream-id= 1, dir= RX_DIRECTION, type=eCONFIG EPT_OP_FAILED",
       [](MediaEndpointCallback& c) {
         return c.configureStatus(MediaEndpoint::RX_DIRECTION, MediaEndpointCallback::EPT_OP_FAILED);
       }},
      {"eMEDIA_OP_STATUS, stream-id= 1, dir= TX_DIRECTION, type=eSTART EPT_OP_OK",
       [](MediaEndpointCallback& c) { return c.startStatus(MediaEndpoint::TX_DIRECTION, MediaEndpointCallback::EPT_OP_OK); }},
      {"eMEDIA_OP_STATUS, stream-id= 1, dir= RXTX_DIRECTION, type=eSTOP EPT_OP_OK",
       [](MediaEndpointCallback& c) { return c.stopStatus(MediaEndpoint::RXTX_DIRECTION, MediaEndpointCallback::EPT_OP_OK); }},
      {"eMEDIA_NOTIFICATION, stream-id= 1, dir= UNDEF_DIRECTION",
       [](MediaEndpointCallback& c) { return c.notifyEvent(nullptr); }},
  };
  // Stream 1 and not 0, so that an index lost on the way and left at zero would show in the text.
  auto proxy = newMediaProxy(1);
  LogCapture log("quorvel.voip.KvVoipGatewayNetIf", WARN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    ASSERT_TRUE(c.callback(*proxy));
    const auto seen = eventsSeen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(c.event, seen.back());
  }
  // The capture spans all six callbacks, and the exact list shows that the failed capacity was
  // reported once and that a failed configure operation adds no warning.
  EXPECT_EQ(std::vector<std::string>{"Capacity not available."}, log.messages(WARN));
}

TEST_F(MediaProxyTest, ACallbackAfterTheMachineWasTakenOutFreesWhatItCarries) {
  auto proxy = newMediaProxy(0);
  // Takes the machine out while the proxy lives on, as when a media callback comes in late.
  ASSERT_TRUE(task.run([&] { m_container.releaseObject(proxy->getID()); }));
  // The sanitizers see the capacity freed with the dropped event.
  EXPECT_TRUE(proxy->setCapacity(MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity));
  // Also waits for the task, so the event has been dropped by the time the proxy ends. The
  // callback itself still returned true.
  EXPECT_TRUE(eventsSeen().empty());
}

// The stack adapter of an inbound call, on a plug-in that is not running:
// its acquisition takes a machine, which the plug-in stops at once.
class AdapterTest : public ::testing::Test {
protected:
  AdapterTest() { netIf.setCallEngine(&callEngine); }
  // The empty run waits until the posted work is done; then the legs the call engine holds are
  // dropped while the interface and the task still exist, since members end only after this body.
  ~AdapterTest() override {
    task.run([] {});
    callEngine.dropLegs();
  }

  KvHandle<InSipLegInterfaceProxy> newAdapter() {
    KvHandle<InSipLegInterfaceProxy> adapter;
    // The identifiers and the container are those of the interface's call task, but the queue is
    // the test task's. So the adapter's work really runs, although the interface was not started.
    EXPECT_TRUE(task.run([&] {
      adapter = new InSipLegInterfaceProxy(calls, calls.getKvThreadSafeIDGenerator(), task.getActivationQueue(),
                                           calls.getKvObjectContainer(), "call-a");
    }));
    return adapter;
  }
  // The events the call's machine processed, by their text.
  std::vector<std::string> processed(const LogCapture& log) {
    EXPECT_TRUE(task.run([] {}));
    std::vector<std::string> events;
    // The text after the marker is the event as it writes itself: a line ending in "processing
    // event eBYE method=BYE" gives "eBYE method=BYE". Lines without the marker are skipped.
    const std::string marker = "VoipStateMachine processing event ";
    for (const std::string& message : log.messages(DEBUG)) {
      const auto at = message.find(marker);
      if (at != std::string::npos) events.push_back(message.substr(at + marker.size()));
    }
    return events;
  }

  // Declared before netIf, which is given its address, so that it ends after it.
  RecordingCallEngine callEngine;
  KvVoipGatewayNetIf netIf;
  SipCallTask& calls = netIf.getCallTask(0);
  // Last, so that it ends first and no queued work runs on an interface that is already gone.
  VoipTestTask task;
};

// Each callback that reports to the machine, with the one event the
// machine gets and the one line (if any) the adapter logs of it.
TEST_F(AdapterTest, EachCallbackIsOneEventForTheMachine) {
  using Call = KvHandle<KvSipIncomingCall>;
  // Wraps a message into a call of terminated. The handle is captured by value because the
  // callback runs in the loop below, long after this lambda has returned.
  const auto ended = [](KvHandle<KvSipMessage> message) {
    return [message](InSipLegInterfaceProxy& adapter) { adapter.terminated(Call(), message); };
  };
  // The headers the requests have in common; each adds its own request line, CSeq and
  // Content-Length.
  const std::string dialogLines =
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\nTo: <sip:bob@127.0.0.1>;tag=1\r\n"
      "From: <sip:alice@127.0.0.1>;tag=2\r\nCall-ID: c1\r\n";
  const KvHandle<KvSipReferMessage> refer(sipMessageOf("REFER sip:bob@127.0.0.1 SIP/2.0\r\n" + dialogLines +
                                                       "CSeq: 3 REFER\r\nRefer-To: <sip:carol@127.0.0.1>\r\n"
                                                       "Contact: <sip:alice@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n"));
  const KvHandle<KvSipInviteMessage> reinvite(inviteWith("v=0\r\n"));
  const KvHandle<KvSipRequest> cancel(
      sipMessageOf("CANCEL sip:bob@127.0.0.1 SIP/2.0\r\n" + dialogLines + "CSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n"));
  // The messages are parsed from text and narrowed to their own class. A nil handle would reach
  // the callbacks as a missing message and test something else.
  ASSERT_FALSE(refer.isNil());
  ASSERT_FALSE(reinvite.isNil());
  struct Case {
    const char* name;
    std::function<void(InSipLegInterfaceProxy&)> callback;
    const char* event;
    LogLevel level;
    // Null where the adapter is to log none of the lines listed in notes.
    const char* line;
  };
  // For terminated, the message alone decides the event: none at all means a time-out, a response
  // gives e200_OK with its code (487 here), and BYE, ACK and CANCEL each give their own event.
  const Case cases[] = {
      {"terminated by a time-out", ended(KvHandle<KvSipMessage>()), "eTERMINATED_UPON_TIMEOUT", DEBUG,
       "Server ransaction timed out and terminated by Velmarotech"},
      {"terminated by a 487", ended(responseWith(487, "Request Terminated")), "e200_OK code=487", DEBUG, nullptr},
      {"terminated by a BYE",
       ended(sipMessageOf("BYE sip:bob@127.0.0.1 SIP/2.0\r\n" + dialogLines + "CSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n")),
       "eBYE method=BYE", DEBUG, nullptr},
      {"terminated by an ACK",
       ended(sipMessageOf("ACK sip:bob@127.0.0.1 SIP/2.0\r\n" + dialogLines + "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n")),
       "eACK", DEBUG, nullptr},
      {"terminated by a CANCEL", ended(KvHandle<KvSipMessage>(cancel)), "eCANCEL", DEBUG, nullptr},
      {"referRequest",
       [&](InSipLegInterfaceProxy& adapter) { adapter.referRequest(Call(), KvHandle<KvSipServerTransaction>(), refer); },
       "eREFER method=REFER", DEBUG, nullptr},
      {"reinviteRequest", [&](InSipLegInterfaceProxy& adapter) { adapter.reinviteRequest(Call(), reinvite); },
       "eREINVITE_REQUEST method=INVITE", DEBUG, nullptr},
      {"reinviteCancel", [&](InSipLegInterfaceProxy& adapter) { adapter.reinviteCancel(Call(), cancel); },
       "eREINVITE_CANCEL method=CANCEL", DEBUG, nullptr},
      {"reinviteResponse",
       [](InSipLegInterfaceProxy& adapter) { adapter.reinviteResponse(Call(), responseWith(200, "OK", "v=0\r\n")); },
       "eREINVITE_RESPONSE code=200", DEBUG, nullptr},
      {"reinviteTimeOut", [&](InSipLegInterfaceProxy& adapter) { adapter.reinviteTimeOut(Call(), reinvite); },
       "eREINVITE_TIMED_OUT", INFO, "Request timed-out"},
      {"onSessionTimeOut", [](InSipLegInterfaceProxy& adapter) { adapter.onSessionTimeOut(Call()); },
       "eSESSION_TIMED_OUT", WARN, "Session timed out"},
      {"onSessionRefreshTime", [](InSipLegInterfaceProxy& adapter) { adapter.onSessionRefreshTime(Call()); },
       "eSESSION_REFRESH_TIME", DEBUG, nullptr},
      {"replacesDialog",
       [&](InSipLegInterfaceProxy& adapter) {
         adapter.replacesDialog(Call(), KvHandle<KvSipDialog>(), KvHandle<KvSipDialog>(), reinvite);
       },
       "eREPLACES", DEBUG, nullptr},
  };
  // Every line the adapter may log for these callbacks, with its level. They are compared as
  // logged, letter for letter.
  const std::pair<LogLevel, const char*> notes[] = {
      {DEBUG, "Server ransaction timed out and terminated by Velmarotech"},
      {INFO, "Request timed-out"},
      {WARN, "Session timed out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the adapter, so that it also sees what the acquisition does to the machine;
    // processed then finds the callback's event at the end of the list.
    LogCapture log("quorvel.voip.StateMachine.In", DEBUG);
    LogCapture adapterLog("quorvel.voip.InSipLegInterfaceProxy", DEBUG);
    {
      KvHandle<InSipLegInterfaceProxy> adapter = newAdapter();
      c.callback(*adapter);
      const auto events = processed(log);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(c.event, events.back());
      // Only the acquisition's stop came before.
      EXPECT_EQ(1, std::count(events.begin(), events.end(), c.event));
    }
    // All three notes are looked for in every case, so a line that belongs to another callback
    // fails too. For reinviteTimeOut the INFO line has to be there and the other two must not.
    for (const auto& [level, line] : notes) {
      // The null check comes first because a std::string cannot be made from a null pointer.
      const bool expected = c.line != nullptr && std::string(c.line) == line;
      EXPECT_EQ(expected, adapterLog.contains(level, line)) << line;
    }
  }
}

TEST_F(AdapterTest, AnotherRequestEndingTheCallIsAnAssertion) {
  LogCapture log("quorvel", ERROR);
  KvHandle<InSipLegInterfaceProxy> adapter = newAdapter();
  // An INVITE is none of the requests that end a call in the table above, so the adapter asserts
  // instead of choosing an event.
  adapter->terminated(KvHandle<KvSipIncomingCall>(), inviteWith(""));
  ASSERT_TRUE(task.run([] {}));
  // Has to hold before front is called on the list.
  ASSERT_FALSE(log.failedAssertions().empty());
  // rfind from position 0 can match only at the start of the line, so 0 means that the line begins
  // with this text.
  EXPECT_EQ(0U, log.failedAssertions().front().rfind("Assertion failed (0)", 0));
}

TEST_F(AdapterTest, AReinviteAckBecomesAnEventOnlyWithAnSdpBody) {
  struct Case {
    const char* type;
    const char* body;
    bool event;
  };
  // The first case is in capitals to show that the type is matched without regard to case. The
  // other two each miss one condition: the body, or the type.
  for (const Case& c : {Case{"APPLICATION/SDP", "v=0\r\n", true}, Case{"application/sdp", "", false},
                        Case{"text/plain", "v=0\r\n", false}}) {
    SCOPED_TRACE(std::string(c.type) + " " + c.body);
    const std::string body = c.body;
    // Without a body no Content-Type line is written and Content-Length is 0; with "v=0\r\n" the
    // length is 5.
    const KvHandle<KvSipAckMessage> ack(sipMessageOf(
        "ACK sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
        "To: <sip:bob@127.0.0.1>;tag=1\r\nFrom: <sip:alice@127.0.0.1>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 ACK\r\n" +
        (body.empty() ? std::string() : "Content-Type: " + std::string(c.type) + "\r\n") +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    LogCapture log("quorvel.voip.StateMachine.In", DEBUG);
    KvHandle<InSipLegInterfaceProxy> adapter = newAdapter();
    adapter->reinviteAck(KvHandle<KvSipIncomingCall>(), ack);
    const auto events = processed(log);
    // The list is not expected to be empty in the negative cases, since the stop from the
    // acquisition may be in it; only the last entry counts.
    EXPECT_EQ(c.event, !events.empty() && events.back() == "eREINVITE_ACK_WITH_SDP");
  }
}

TEST_F(AdapterTest, AnAdapterDroppedWithoutCallbacksPostsItsAcquisitionAndItsRelease) {
  LogCapture log("quorvel.voip.InSipLegInterfaceProxy", TRACE);
  // The returned handle is not kept, so the adapter loses its last reference at the end of this
  // statement and its destructor posts the release.
  newAdapter();
  ASSERT_TRUE(task.run([] {}));
  std::vector<std::string> posted;
  for (const std::string& message : log.messages(TRACE)) {
    // Picks the messages that end in "_MO", the names of the posted method objects. The length is
    // tested first, as size() - 3 would wrap round for a shorter message.
    if (message.size() > 3 && message.compare(message.size() - 3, 3, "_MO") == 0) posted.push_back(message);
  }
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ((std::vector<std::string>{"AcquireInStateMachine_MO", "InDestructor_MO"}), posted);
}

TEST_F(AdapterTest, APostAfterTheReleaseIsDroppedWithAWarning) {
  KvHandle<InSipLegInterfaceProxy> adapter = newAdapter();
  // Posts the release early, while the test still holds the adapter. From here on the adapter
  // takes no further work.
  adapter->enqueueReleaseObject();
  LogCapture log("quorvel.voip.InSipLegInterfaceProxy", WARN);
  // The refused post shows only as a warning, as the callback has no result to report it with. The
  // exact list shows one line for one post.
  adapter->callConfirmed(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipAckMessage>());
  EXPECT_EQ(std::vector<std::string>{"trying to enqueue a method object after the release object has been enqueued"},
            log.messages(WARN));
}

}  // namespace
}  // namespace Quorvel::Testing

namespace Quorvel::Testing {
namespace {

using SipNetIfAccounting = AccountingTest;

// A call's life through its proxies: the stack adapter (on the test task),
// the call engine's leg and a media callback (on the plug-in's queue, which
// does not run and drops what they post); every account they booked to is
// given back.
TEST_F(SipNetIfAccounting, EveryProxyMethodObjectAndEventIsGivenBack) {
  // Names under which the objects are booked, compared as text; the template arguments are part of
  // the name and are spelled as in the accounts.
  const char* const accounts[] = {"AcquireInStateMachine_MO", "InDestructor_MO", "Terminated_MO", "VoipEvent_MO",
                                  "Media_MO<SMType>", "ReleaseSameThread_MO<ContainerType>", "VoipInCallLegProxy",
                                  "RtpCallbackProxy", "CallMessageEvent<CallType>", "VoipSetCapacityMediaEvent",
                                  "InviteAcceptedEvent", "CallData", "InStateMachine", "ReferRequest_MO<>",
                                  "ReferEvent<CallType>", "ReinviteReqEvent", "CallRequestEvent<CallType>",
                                  "ReinviteResponseEvent<CallType>", "SessionTimerEvent<CallType>",
                                  "ReplacesEvent<CallType>"};
  {
    RecordingCallEngine callEngine;
    KvVoipGatewayNetIf netIf;
    SipCallTask& calls = netIf.getCallTask(0);
    auto* engine = new RecordingMediaEngine;
    ASSERT_TRUE(netIf.setMediaEngine(DynLibObjPtr<MediaEngine>(engine, DynLibObjPtr<MediaEngine>::DllPtr())));
    netIf.setCallEngine(&callEngine);
    VoipTestTask task;
    KvHandle<InSipLegInterfaceProxy> adapter;
    ASSERT_TRUE(task.run([&] {
      adapter = new InSipLegInterfaceProxy(calls, calls.getKvThreadSafeIDGenerator(), task.getActivationQueue(),
                                           calls.getKvObjectContainer(), "call-a");
    }));
    // A second run, behind the acquisition posted by the adapter's constructor: only then is the
    // machine among the active calls. The endpoint asked for here gives the recording engine the
    // media callback used below.
    ASSERT_TRUE(task.run([&] {
      ASSERT_EQ(1U, calls.getActiveInSMHash().size());
      calls.getEndpoint("call-a", 0, calls.getActiveInSMHash().begin()->second.get(), Media::SENDRECV_MODE, false);
    }));
    adapter->callConfirmed(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipAckMessage>());
    // Has to hold before front is used. The offer carries the call engine's leg.
    ASSERT_EQ(1U, callEngine.offers().size());
    callEngine.offers().front().leg->inviteAccepted(RingType(1));
    engine->callbacks.front()->setCapacity(MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity);
    const KvHandle<KvSipInviteMessage> reinvite(inviteWith("v=0\r\n"));
    // Nil messages are enough for the accounts: the method object and its event are made and have
    // to be given back whatever they carry.
    adapter->referRequest(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipServerTransaction>(),
                          KvHandle<KvSipReferMessage>());
    adapter->reinviteRequest(KvHandle<KvSipIncomingCall>(), reinvite);
    adapter->reinviteCancel(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipRequest>());
    adapter->reinviteResponse(KvHandle<KvSipIncomingCall>(), responseWith(200, "OK"));
    adapter->reinviteTimeOut(KvHandle<KvSipIncomingCall>(), reinvite);
    adapter->onSessionTimeOut(KvHandle<KvSipIncomingCall>());
    adapter->onSessionRefreshTime(KvHandle<KvSipIncomingCall>());
    adapter->replacesDialog(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipDialog>(), KvHandle<KvSipDialog>(), reinvite);
    // Comes after the other callbacks, since it ends the call; with no message it counts as a
    // time-out.
    adapter->terminated(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipMessage>());
    // Drops the last reference to the adapter, which posts InDestructor_MO.
    adapter = KvHandle<InSipLegInterfaceProxy>();
    // Callbacks and legs are proxies with releases of their own to post, so they are dropped while
    // the interface is still there to take them.
    engine->callbacks.clear();
    callEngine.dropLegs();
    // Waits until the test task has run everything posted to it, the adapter's release included,
    // before the block ends the interface.
    ASSERT_TRUE(task.run([] {}));
  }
  // Read only after the block, when the interface, the task and whatever was left in their queues
  // are gone. EXPECT lets every account that is off be named in one run.
  for (const char* account : accounts) EXPECT_EQ(0, balance(account)) << account;
}

}  // namespace
}  // namespace Quorvel::Testing
