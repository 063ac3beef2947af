// One registration machine driven on the test's thread: events given by
// hand, state timers fired by hand, REGISTERs really sent to a loopback
// socket that stands for the registrar and never answers.
#include <algorithm>
#include <set>

#include <quorvel-testing/ManualTimerScheduler.h>

#include "ClientRegistrationFactoryTask.h"
#include "ClientRegistrationTestSupport.h"

using namespace ClientRegTest;
using Quorvel::ClientRegistrationEvent;
using Quorvel::ClientRegistrationEventImpl;
using Quorvel::ClientRegistrationFinalResponseEvent;
using Quorvel::ClientRegistrationRegisterEvent;

namespace {

class ClientRegistrationSMTest : public testing::Test {
protected:
  void SetUp() override {
    clearListenPoints();
    KvSipTransactionManager::sGetInstance().setStrayInterface(m_Stray);
    m_Port = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(KvSipTransportLayer::sGetInstance().addListenPort(m_Port, KvSocketImpl::UDP, kLoopback));
    ASSERT_TRUE(KvSipTransportLayer::sGetInstance().setSendingPortIP(m_Port, KvSocketImpl::UDP, kLoopback));
    // The task is not started: its thread is this one.
    ASSERT_EQ(Quorvel::MOCALL_SUCCESS, m_Task.acquireSM(m_Container, 0));
    m_pMachine = m_Container.getObject(0);
    // Handed out again: its timers now fire when the test says.
    ASSERT_TRUE(m_pMachine->initialize(&m_Timers, &m_Task));
  }
  void TearDown() override {
    // The transactions' proxies post to the task: they end before it does.
    EXPECT_TRUE(kvEventually([] { return KvSipTransactionManager::sGetInstance().getClientTransactionMapSize() == 0; }));
    EXPECT_TRUE(kvEventually([this] { return m_Proxies.count() == 0; }));
    clearListenPoints();
  }

  Quorvel::ClientRegistrationData* entry(const char* user) const {
    auto* data = new Quorvel::ClientRegistrationData;
    data->setAddressOfRecord((std::string("sip:") + user + "@127.0.0.1").c_str());
    Quorvel::ClientRegistrarData registrar;
    registrar.setLocationURI(("sip:127.0.0.1:" + std::to_string(m_Registrar.port())).c_str());
    registrar.setRetryInterval(1);
    data->setRegistrar(registrar);
    Quorvel::ClientRegistrationData::Contact contact;
    contact.setContactURI((std::string("sip:") + user + "@127.0.0.1:" + std::to_string(m_Port)).c_str());
    data->addContact(contact);
    data->setExpirationTime(60);
    return data;
  }

  bool process(const ClientRegistrationEvent& event) { return m_pMachine->processEvent(event); }
  bool process(unsigned type) { return process(ClientRegistrationEventImpl(type)); }
  bool answer(unsigned code, const std::string& headers = "") {
    return process(ClientRegistrationFinalResponseEvent(registerResponse(code, headers)));
  }
  std::string state() const { return m_pMachine->getCurrentStateName(); }
  // The REGISTER that reached the registrar next, retransmissions left out;
  // empty when none comes within the bound.
  std::string nextRegister(int boundMs = 2000) {
    for (std::string datagram = m_Registrar.receive(boundMs); !datagram.empty();
         datagram = m_Registrar.receive(boundMs)) {
      const std::string branch = kvText(parse(datagram)->getViaHeader()->getBranch());
      if (m_Branches.insert(branch).second) return datagram;
    }
    return "";
  }
  // The one pending state timer: its delay in seconds.
  long pendingTimerSec() const {
    EXPECT_EQ(1u, m_Timers.m_timers.size());
    return m_Timers.m_timers.empty() ? -1 : m_Timers.m_delays.at(m_Timers.m_timers.begin()->first).sec();
  }
  // Fires the pending timer; false when there is none.
  bool fireTimer() { return !m_Timers.m_timers.empty() && m_Timers.fire(m_Timers.m_timers.begin()->first); }
  std::size_t logged(Quorvel::LogLevel level, const std::string& line) const {
    const std::vector<std::string> lines = m_Log.messages(level);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  ScaledTimers m_Scaled{10, 40, 10};
  LogCapture m_Log{"quorvel.voip.clientReg", Quorvel::DEBUG};
  LiveTransProxies m_Proxies;
  Quorvel::Testing::ManualTimerScheduler m_Timers;
  KvHandle<RecordingStray> m_Stray{new RecordingStray};
  PlainSocket m_Registrar{SOCK_DGRAM};
  unsigned m_Port = 0;
  std::set<std::string> m_Branches;
  Quorvel::ClientRegistrationFactoryTask m_Task;
  Quorvel::TaskObjectVector<Quorvel::ClientRegistrationSM> m_Container;
  Quorvel::TaskObjectContainer<Quorvel::ClientRegistrationSM>::ObjPtr m_pMachine;
};

TEST_F(ClientRegistrationSMTest, RegistersRefreshesAndUnregisters) {
  ASSERT_EQ("RegInitialState", state());
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  EXPECT_EQ("Registering", state());
  EXPECT_FALSE(nextRegister().empty());
  ASSERT_TRUE(answer(200, "Expires: 120\r\n"));
  EXPECT_EQ("WaitingToRefreshState", state());
  EXPECT_EQ(60, pendingTimerSec());
  ASSERT_TRUE(fireTimer());
  EXPECT_EQ("Registering", state());
  EXPECT_FALSE(nextRegister().empty());
  ASSERT_TRUE(answer(202, "Expires: 8\r\n"));
  EXPECT_EQ(2, pendingTimerSec());
  ASSERT_TRUE(process(ClientRegistrationEvent::eUNREGISTER));
  EXPECT_EQ("UnregisteringState", state());
  EXPECT_TRUE(m_Timers.m_timers.empty());
  const std::string unbind = nextRegister();
  EXPECT_NE(std::string::npos, unbind.find("expires=0")) << unbind;
  ASSERT_TRUE(answer(500));
  EXPECT_EQ("RegInitialState", state());
  EXPECT_EQ(1u, logged(Quorvel::WARN, "Unsuccessful unregister response for address-of-record sip:alice@127.0.0.1, "
                                      "SIP return code = 500"));
  // Nothing to unbind any more.
  ASSERT_TRUE(process(ClientRegistrationEvent::eUNREGISTER));
  EXPECT_EQ("RegInitialState", state());
  EXPECT_EQ("", nextRegister(300));
}

TEST_F(ClientRegistrationSMTest, AFailureWaitsTheRetryIntervalThenGoesBackToWhatFailed) {
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  ASSERT_TRUE(answer(401));
  EXPECT_EQ("WaitingToRetryState", state());
  EXPECT_EQ(1, pendingTimerSec());
  EXPECT_EQ(1u, logged(Quorvel::WARN, "Unsuccessful register response for address-of-record sip:alice@127.0.0.1, "
                                      "SIP return code = 401"));
  ASSERT_TRUE(fireTimer());
  EXPECT_EQ("Registering", state());
  ASSERT_TRUE(answer(200, "Expires: 3600\r\n"));
  ASSERT_TRUE(process(ClientRegistrationEvent::eUNREGISTER));
  ASSERT_TRUE(process(ClientRegistrationEvent::eTRANSACTION_TIMEOUT));
  EXPECT_EQ("WaitingToRetryState", state());
  EXPECT_EQ(1u, logged(Quorvel::WARN, "SIP transaction timeout trying to unregister address-of-record "
                                      "sip:alice@127.0.0.1 with registrar at location: sip:127.0.0.1:" +
                                          std::to_string(m_Registrar.port()) + ". Ensure registrar is available."));
  ASSERT_TRUE(fireTimer());
  EXPECT_EQ("UnregisteringState", state());
  EXPECT_EQ(2u, logged(Quorvel::DEBUG, "Sending an unregister message"));
  // Waiting to retry an unregistration, a new unregister ends it at once.
  ASSERT_TRUE(process(ClientRegistrationEvent::eTRANSACTION_TIMEOUT));
  ASSERT_TRUE(process(ClientRegistrationEvent::eUNREGISTER));
  EXPECT_EQ("RegInitialState", state());
  EXPECT_TRUE(m_Timers.m_timers.empty());
}

TEST_F(ClientRegistrationSMTest, RequestsDuringARegisterWaitForItsOutcome) {
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("bob"))));
  ASSERT_TRUE(process(ClientRegistrationEvent::eSTOP));
  EXPECT_EQ("Registering", state());
  EXPECT_EQ(2u, m_pMachine->getEventQueueSize());
  EXPECT_TRUE(m_pMachine->isCurrentlyRegistrating());
  nextRegister();
  // The 2xx lets the new entry in: registered at once, the stop still held.
  ASSERT_TRUE(answer(200, "Expires: 3600\r\n"));
  EXPECT_EQ("Registering", state());
  EXPECT_EQ(1u, m_pMachine->getEventQueueSize());
  EXPECT_NE(std::string::npos, nextRegister().find("sip:bob@127.0.0.1"));
  ASSERT_TRUE(answer(200, "Expires: 3600\r\n"));
  EXPECT_EQ("RegIdle", state());
  EXPECT_TRUE(m_pMachine->isInFinalState());
  EXPECT_TRUE(m_Timers.m_timers.empty());
  EXPECT_TRUE(m_Log.contains(Quorvel::DEBUG, "WaitingToRefreshState --> RegIdle"));
  // The final state takes everything and says nothing.
  m_Log.clear();
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("carol"))));
  ASSERT_TRUE(answer(200));
  EXPECT_EQ("RegIdle", state());
  EXPECT_TRUE(m_Log.messages(Quorvel::WARN).empty());
  EXPECT_EQ(0u, m_pMachine->getEventQueueSize());
}

TEST_F(ClientRegistrationSMTest, ARegisterWhileWaitingToRetryIsHeldUntilTheMachineMovesOn) {
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  ASSERT_TRUE(answer(500));
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("bob"))));
  EXPECT_EQ("WaitingToRetryState", state());
  nextRegister();
  ASSERT_TRUE(fireTimer());
  EXPECT_NE(std::string::npos, nextRegister().find("sip:alice@127.0.0.1"));
  ASSERT_TRUE(answer(200, "Expires: 3600\r\n"));
  EXPECT_EQ("Registering", state());
  EXPECT_NE(std::string::npos, nextRegister().find("sip:bob@127.0.0.1"));
}

TEST_F(ClientRegistrationSMTest, TheRegisterCarriesTheEntryAndTheUnregisterOnlyExpiresZero) {
  Quorvel::ClientRegistrationData* data = entry("alice");
  Quorvel::ClientRegistrationData::Contact contact = data->getContact();
  contact.setExpirationTime(30);
  contact.setQValue(0.5F);
  data->addContact(contact);
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(data)));
  const KvHandle<KvSipMessage> bind = parse(nextRegister());
  EXPECT_EQ("60", headerValue(bind, "Expires"));
  const std::string bindContact = headerValue(bind, "Contact");
  EXPECT_NE(std::string::npos, bindContact.find("expires=30")) << bindContact;
  EXPECT_NE(std::string::npos, bindContact.find("q=0.5")) << bindContact;
  EXPECT_EQ("REGISTER", std::string(bind->getCSeqHeader()->getMethod()));
  ASSERT_TRUE(answer(200, "Expires: 3600\r\n"));
  ASSERT_TRUE(process(ClientRegistrationEvent::eUNREGISTER));
  const KvHandle<KvSipMessage> unbind = parse(nextRegister());
  EXPECT_EQ("", headerValue(unbind, "Expires"));
  const std::string unbindContact = headerValue(unbind, "Contact");
  EXPECT_NE(std::string::npos, unbindContact.find("expires=0")) << unbindContact;
  EXPECT_EQ(std::string::npos, unbindContact.find("expires=30")) << unbindContact;
  EXPECT_NE(std::string::npos, unbindContact.find("q=0.5")) << unbindContact;
  EXPECT_EQ(std::string(bind->getCallIdHeader()->getCallId()), unbind->getCallIdHeader()->getCallId());
  EXPECT_EQ(bind->getCSeqHeader()->getSeqNumber() + 1, unbind->getCSeqHeader()->getSeqNumber());
}

TEST_F(ClientRegistrationSMTest, ALongContactIsCutAt1023Characters) {
  Quorvel::ClientRegistrationData* data = entry("alice");
  Quorvel::ClientRegistrationData::Contact contact;
  const std::string uri = "sip:" + std::string(1100, 'a') + "@127.0.0.1";
  contact.setContactURI(uri.c_str());
  data->addContact(contact);
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(data)));
  const std::string contactHeader = headerValue(parse(nextRegister()), "Contact");
  EXPECT_EQ(uri.substr(0, 1023), contactHeader);
}

TEST_F(ClientRegistrationSMTest, EventsOfAnotherClassFailAndUnknownOnesAreWarned) {
  EXPECT_FALSE(process(ClientRegistrationEvent::eREGISTER));
  EXPECT_EQ((std::vector<std::string>{"Assertion failed (pEvent!=0) file=ClientRegistrationState.cpp"}),
            m_Log.failedAssertions());
  EXPECT_EQ("RegInitialState", state());
  ASSERT_TRUE(answer(200));
  ASSERT_TRUE(process(ClientRegistrationEvent::eINITIALIZE));
  EXPECT_EQ((std::vector<std::string>{"Unexpected event eFINAL_RESPONSE in RegInitialState state",
                                      "Unexpected event ??? in RegInitialState state"}),
            m_Log.messages(Quorvel::WARN));
  EXPECT_EQ("RegInitialState", state());
  m_Log.clear();
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  ASSERT_TRUE(process(ClientRegistrationEvent::eTRANSACTION_TIMEOUT));
  ASSERT_TRUE(process(ClientRegistrationEvent::eSTATE_TIMEOUT));
  EXPECT_EQ((std::vector<std::string>{"SIP transaction timeout trying to register address-of-record "
                                      "sip:alice@127.0.0.1 with registrar at location: sip:127.0.0.1:" +
                                          std::to_string(m_Registrar.port()) + ". Ensure registrar is available.",
                                      "Unexpected event eSTATE_TIMEOUT in WaitingToRetryState"}),
            m_Log.messages(Quorvel::WARN));
}

TEST_F(ClientRegistrationSMTest, AMachineHandedOutAgainStartsAfreshWithTheStatesItHas) {
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  ASSERT_TRUE(process(ClientRegistrationEvent::eSTOP));
  ASSERT_EQ(1u, m_pMachine->getEventQueueSize());
  ASSERT_TRUE(m_pMachine->initialize(&m_Timers, &m_Task));
  EXPECT_EQ("RegInitialState", state());
  EXPECT_EQ(0u, m_pMachine->getEventQueueSize());
  EXPECT_TRUE(m_Log.messages(Quorvel::ERROR).empty());
  ASSERT_TRUE(process(ClientRegistrationRegisterEvent(entry("alice"))));
  ASSERT_TRUE(answer(200, "Expires: 3600\r\n"));
  ASSERT_EQ(1u, m_Timers.m_timers.size());
  // Handed out while waiting to refresh: the timer goes.
  ASSERT_TRUE(m_pMachine->initialize(&m_Timers, &m_Task));
  EXPECT_TRUE(m_Timers.m_timers.empty());
  EXPECT_EQ("RegInitialState", state());
}

}  // namespace
