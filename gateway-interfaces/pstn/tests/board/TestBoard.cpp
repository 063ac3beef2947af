/*
 * Plays a PSTN board in software, so that gateway tests need no hardware. Tests queue events in a
 * BoardScript, whose mutex guards the queues; the board thread takes them out and passes them to
 * the network interface. The lines are either ScriptedChannels, which obey and fill their
 * ChannelProbe, or real task channels on a ConfirmingBoardChannel, whose answers return through
 * the same queue. The layout, the kind of line and the duplicate name must be set before the board
 * channels are initialized, because addChannels reads them at that point without the lock.
 */
#include "TestBoard.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

#include <quorvel/Assertion>

#include "PSTNBoardRunnable.h"
#include "PSTNChannelOpNetIfImpl.h"

namespace Quorvel::Testing {
namespace {

// Waits are bounded so that an event that does not come fails the test instead of hanging it.
constexpr std::chrono::seconds kBoardWaitBound{20};
// A hundred thousand events under a thread checker on a loaded machine.
constexpr std::chrono::seconds kBulkWaitBound{300};
// The board loop's own wait for its next event, so that it sees a
// termination request it was not woken for.
constexpr std::chrono::milliseconds kBoardPoll{50};

const char* const kLineNames[2][3] = {{"B1C1", "B1C2", "B1C3"}, {"B2C1", "B2C2", "B2C3"}};

// Answers every request at once with success through the channel's media
// callback, which it owns.
class InstantEndpoint : public MediaEndpoint {
public:
  explicit InstantEndpoint(MediaEndpointCallback* callback) : m_pCallback(callback) {}

  const char* getEptId() const override { return "instant"; }
  bool getCapacity(Direction) override { return true; }
  // Configuring is answered once with the direction as given, RXTX included, unlike start and
  // stop, which answer per direction.
  bool configure(Direction direction, MediaEndpointConfig*) override {
    return m_pCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool start(Direction direction) override { return report(direction, &MediaEndpointCallback::startStatus); }
  bool stop(Direction direction) override { return report(direction, &MediaEndpointCallback::stopStatus); }

private:
  using Report = bool (MediaEndpointCallback::*)(Direction, MediaEndpointCallback::EptOpStatus);
  // Each direction answers for itself.
  bool report(Direction direction, Report status) {
    // RXTX_DIRECTION gives two answers, TX then RX; a single direction matches one turn of the
    // loop and gives one.
    for (Direction one : {TX_DIRECTION, RX_DIRECTION}) {
      if (direction == one || direction == RXTX_DIRECTION) (m_pCallback.get()->*status)(one, MediaEndpointCallback::EPT_OP_OK);
    }
    return true;
  }

  std::unique_ptr<MediaEndpointCallback> m_pCallback;
};

// Confirms each request of the line's machine as a board would, through
// the board thread; its calls' media answers at once.
class ConfirmingBoardChannel : public TestBoardChannel {
public:
  ConfirmingBoardChannel(const char* name, unsigned line, std::shared_ptr<BoardScript> script)
      : TestBoardChannel(name, line), m_pScript(std::move(script)) {}

  bool availableForOutCall() const override { return true; }
  // Counts bulk events here too, so waitForBulkEvents also works with real lines, where no
  // ScriptedChannel sees them.
  bool processEvent(const PSTNEvent&) override {
    m_pScript->bulkEventSeen();
    return true;
  }
  bool initialize() override { return confirm(PSTNEvent::eBOARD_CHANNEL_INITIALIZED); }
  bool setServiceState(ServiceState state) override {
    return confirm(state == IN_SERVICE ? PSTNEvent::eBOARD_CHANNEL_IN_SERVICE : PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE);
  }
  bool dropCall() override { return confirm(PSTNEvent::eBOARD_CALL_DROPPED); }
  bool dropCall(const ConnectionFailureType&) override { return confirm(PSTNEvent::eBOARD_CALL_DROPPED); }
  bool acceptCall(RingType) override { return confirm(PSTNEvent::eBOARD_CALL_ACCEPTED); }
  bool answerCall() override { return confirm(PSTNEvent::eBOARD_CALL_ANSWERED); }
  MediaEndpoint* getMediaEndpoint(MediaEndpointCallback* callback, const char*) override {
    return new InstantEndpoint(callback);
  }

private:
  // Queues the answer instead of delivering it from within the request, so the machine is not
  // entered again on its own call stack. The script takes ownership of the event.
  bool confirm(PSTNEvent::EventType type) {
    m_pScript->post(new PSTNChannelEvent(type, getName()));
    return true;
  }

  std::shared_ptr<BoardScript> m_pScript;
};

// The comparator is a template argument, so the two orders are different types and are returned
// through their common group pointer.
PSTNChannelContainer<PSTNTaskChannel>::GroupPtr newGroup(const BoardScript::Group& layout) {
  using GroupPtr = PSTNChannelContainer<PSTNTaskChannel>::GroupPtr;
  if (layout.reverse) {
    return GroupPtr(new PSTNChannelGroupImpl<PSTNTaskChannel, PSTNChannel::ReverseLinearComparator>(
        layout.name.c_str(), layout.direction));
  }
  return GroupPtr(new PSTNChannelGroupImpl<PSTNTaskChannel, PSTNChannel::AscendingLinearComparator>(
      layout.name.c_str(), layout.direction));
}

bool isChannelOp(PSTNEvent::EventType type) {
  return type == PSTNEvent::eQUIESCE_CHANNEL || type == PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE ||
         type == PSTNEvent::ePUT_CHANNEL_IN_SERVICE;
}

class TestBoardRunnable : public PSTNBoardRunnable {
public:
  TestBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config,
                    std::shared_ptr<BoardScript> script)
      : PSTNBoardRunnable("Test PSTN Board", netIf, config), m_netIf(netIf), m_pScript(std::move(script)) {}

  // The request is recorded before the wake. The other way round, the loop could wake, see no
  // request and sleep for another poll interval.
  bool terminate() override {
    JRunnableImpl::terminate();
    m_pScript->wake();
    return true;
  }

protected:
  unsigned long run_i() override {
    const unsigned long result = PSTNBoardRunnable::run_i();
    // Set only after the base run has returned, so whoever waits for it knows that the board loop
    // is over.
    m_pScript->setBoardStopped();
    return result;
  }

  bool initializeBoardLibrary(const TSHandle<ROConfiguration>&) override {
    for (const auto& event : m_pScript->takeEarlyEvents()) m_netIf.processBoardEvent(*event);
    return true;
  }
  bool getMediaDeviceFactory(MediaDeviceFactoryPtr&) override { return false; }
  bool initializeBoardChannels(const TSHandle<ROConfiguration>&, ChannelContainer* channels) override {
    // Blocks the board thread while a test holds the hand-over. If it is still held after the 20
    // second bound, initialization fails and no channel is added.
    if (!m_pScript->waitHandOverAllowed()) return false;
    addChannels(*channels);
    return true;
  }
  bool waitAndProcessBoardEvent(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>&) override {
    // Takes the whole pending count at once and builds each event on the stack, so a large bulk
    // never passes through the queue.
    for (unsigned bulk = m_pScript->takeBulk(), i = 0; i < bulk; ++i) {
      // Alternates between the boards and moves on one channel every second event: i = 0 to 5
      // gives B1C1, B2C1, B1C2, B2C2, B1C3, B2C3, and 6 starts again at B1C1.
      const PSTNChannelEvent event(PSTNEvent::eBOARD_SPECIFIC, kLineNames[i % 2][(i / 2) % 3]);
      netIf.processBoardEvent(event);
    }
    // Null after a poll without events is normal, so true is returned either way.
    if (const auto event = m_pScript->nextEvent()) netIf.processBoardEvent(*event);
    return true;
  }
  void closeBoardChannels() override {}
  void closeBoardLibrary() override {}

private:
  void addChannels(ChannelContainer& container) {
    // Runs on across the groups, so every line gets its own number and comesBefore can order lines
    // of different groups as well.
    unsigned line = 0;
    const auto& groups = m_pScript->groups;
    for (std::size_t group = 0; group < groups.size(); ++group) {
      const auto channels = newGroup(groups[group]);
      for (std::size_t i = 0; i < groups[group].lines.size(); ++i) {
        std::string name = groups[group].lines[i];
        // Gives the first line of the second group the name of the first line of the first group,
        // which must not be empty, since at() throws otherwise.
        if (group == 1 && i == 0 && m_pScript->duplicateName) name = groups[0].lines.at(0);
        if (m_pScript->realLines) {
          const PSTNTaskChannel::BoardChannelPtr boardChannel(new ConfirmingBoardChannel(name.c_str(), line++, m_pScript));
          channels->addChannel(PSTNGatewayNetIfImpl::TaskChannelPtr(new PSTNTaskChannel(m_netIf, boardChannel)));
          continue;
        }
        PSTNTaskChannel::BoardChannelPtr boardChannel(new TestBoardChannel(name.c_str(), line++));
        channels->addChannel(PSTNGatewayNetIfImpl::TaskChannelPtr(new ScriptedChannel(m_netIf, boardChannel, m_pScript)));
      }
      container.addGroup(channels);
    }
  }

  PSTNGatewayNetIfImpl& m_netIf;
  std::shared_ptr<BoardScript> m_pScript;
};

}  // namespace

std::vector<std::string> ChannelProbe::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

void ChannelProbe::record(const PSTNEvent& event) {
  // Bulk events are counted but not stored, so a hundred thousand of them neither fill the list
  // nor take this lock.
  if (event.getType() == PSTNEvent::eBOARD_SPECIFIC) {
    ++m_uiNumBulk;
    return;
  }
  std::ostringstream text;
  text << event;
  note(text.str());
}

void ChannelProbe::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(text);
  m_recorded.notify_all();
}

bool ChannelProbe::waitFor(const std::string& text) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Looks through everything recorded so far, so a text noted before the call counts at once.
  // False means that the bound ran out.
  return m_recorded.wait_for(lock, kBoardWaitBound,
                             [&] { return std::find(m_events.begin(), m_events.end(), text) != m_events.end(); });
}

ChannelProbe& BoardScript::probe(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Probes are made on first request, by test or channel alike. Each sits behind its own pointer,
  // so a returned reference stays valid when the map grows.
  auto& probe = m_probes[name];
  if (!probe) probe = std::make_unique<ChannelProbe>();
  return *probe;
}

void BoardScript::post(PSTNEvent* event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.emplace_back(event);
  m_changed.notify_all();
}

void BoardScript::postBeforeHandOver(PSTNEvent* event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // No one is woken: the list is taken once by the board's library initialization, so events must
  // be added before that.
  m_earlyEvents.emplace_back(event);
}

void BoardScript::postBulk(unsigned count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Adds to what is still waiting: 100 and then 50 before the loop looks make 150.
  m_uiBulkToPost += count;
  m_changed.notify_all();
}

void BoardScript::holdHandOver() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHoldHandOver = true;
}

void BoardScript::releaseHandOver() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHoldHandOver = false;
  m_changed.notify_all();
}

bool BoardScript::waitForBulkEvents(unsigned count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The count is a running total, not the number from this call on. It is stored under the lock
  // before waiting, so bulkEventSeen cannot pass it unnoticed, and a total already reached returns
  // at once.
  m_uiBulkAwaited = count;
  return m_changed.wait_for(lock, kBulkWaitBound, [&] { return m_uiBulkSeen >= count; });
}

void BoardScript::bulkEventSeen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Notifies only on reaching the awaited total, which spares a wake-up for each event of a large
  // bulk.
  if (++m_uiBulkSeen == m_uiBulkAwaited) m_changed.notify_all();
}

std::vector<std::unique_ptr<PSTNEvent>> BoardScript::takeEarlyEvents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::move(m_earlyEvents);
}

bool BoardScript::waitHandOverAllowed() {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, kBoardWaitBound, [&] { return !m_bHoldHandOver; });
}

std::unique_ptr<PSTNEvent> BoardScript::nextEvent() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Bulk work or a wake ends the wait with the queue still empty. Null then sends the loop round
  // again, where it takes the bulk or sees the termination request.
  m_changed.wait_for(lock, kBoardPoll, [&] { return !m_events.empty() || m_uiBulkToPost != 0 || m_bWoken; });
  m_bWoken = false;
  if (m_events.empty()) return nullptr;
  std::unique_ptr<PSTNEvent> event = std::move(m_events.front());
  m_events.pop_front();
  return event;
}

unsigned BoardScript::takeBulk() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::exchange(m_uiBulkToPost, 0);
}

void BoardScript::wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The flag keeps a wake that arrives while the loop is busy; a bare notification would be lost.
  m_bWoken = true;
  m_changed.notify_all();
}

bool TestBoardChannel::comesBefore(const PSTNChannel& other) const {
  const auto* pOther = dynamic_cast<const TestBoardChannel*>(&other);
  // A channel of another kind is never ordered after this one, and equal numbers give false, as a
  // strict ordering needs.
  return pOther != nullptr && m_uiLine < pOther->m_uiLine;
}

bool ScriptedChannel::processEvent(const PSTNEvent& event) {
  // Recorded before any refusal, so a test also sees the events that were turned down.
  m_probe.record(event);
  const PSTNEvent::EventType type = event.getType();
  if (isChannelOp(type) && m_probe.refuseOps) return false;
  switch (type) {
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
      return serviceRequest(event, true);
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
      return serviceRequest(event, false);
    case PSTNEvent::eBOARD_CHANNEL_IN_SERVICE:
    case PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE:
      confirm(type == PSTNEvent::eBOARD_CHANNEL_IN_SERVICE);
      return true;
    case PSTNEvent::eSTOP:
    case PSTNEvent::eBOARD_CHANNEL_INIT_FAILED:
      goFinal();
      return true;
    case PSTNEvent::eBOARD_SPECIFIC:
      m_pScript->bulkEventSeen();
      return true;
    case PSTNEvent::eCALLENG_HANGUP:
      dropCall();
      return true;
    case PSTNEvent::eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST:
      if (m_probe.refuseCalls) return false;
      // The caller keeps its event, so a copy is held until dropCall.
      m_pTransfer.reset(event.clone());
      return true;
    default:
      return true;
  }
}

bool ScriptedChannel::goToInitialState(const PSTNEvent& event) {
  m_probe.record(event);
  // A waiting request is dropped here without a report, unlike in goFinal.
  m_pPending.reset();
  m_state = State::IDLE;
  return true;
}

bool ScriptedChannel::serviceRequest(const PSTNEvent& event, bool toInService) {
  const State settled = toInService ? State::IDLE : State::OUT_OF_SERVICE;
  // Nothing is left to do, so the answer is immediate: a put-in-service on an idle line succeeds
  // unless failOps is set, while any request on a final line fails.
  if (m_state == settled || m_state == State::OUT_OF_SERVICE_FINAL) {
    report(event, m_state == settled && !m_probe.failOps);
    return true;
  }
  if (m_probe.answer == ChannelProbe::Answer::AT_ONCE) {
    m_state = m_probe.failOps ? m_state : settled;
    report(event, !m_probe.failOps);
    return true;
  }
  // A request already waiting for the board loses to the new one.
  if (m_pPending) report(*m_pPending, false);
  // The confirmation comes after this call has returned, so the request is copied to be reported
  // then.
  m_pPending.reset(event.clone());
  m_state = toInService ? State::GOING_IN_SERVICE : State::GOING_OUT_OF_SERVICE;
  return true;
}

void ScriptedChannel::confirm(bool inService) {
  const State expected = inService ? State::GOING_IN_SERVICE : State::GOING_OUT_OF_SERVICE;
  // Ignores a confirmation that does not fit the current direction, such as in-service while going
  // out of service; the pending request keeps waiting for its own.
  if (m_state != expected) return;
  // A failed operation falls back to the state it started from: failing to go in service leaves
  // the line out of service, and the reverse leaves it idle.
  m_state = m_probe.failOps ? (inService ? State::OUT_OF_SERVICE : State::IDLE)
                            : (inService ? State::IDLE : State::OUT_OF_SERVICE);
  // Emptied before the report, so m_pPending no longer holds the request while it is being
  // answered.
  const std::unique_ptr<PSTNEvent> pending = std::move(m_pPending);
  if (pending) report(*pending, !m_probe.failOps);
}

void ScriptedChannel::report(const PSTNEvent& event, bool success) {
  channelOpCompletion(event, success);
  if (m_probe.reportTwice) channelOpCompletion(event, success);
}

bool ScriptedChannel::availableForOutCall() const {
  return m_state == State::IDLE && !m_probe.busy && !m_pCallOut;
}

bool ScriptedChannel::initOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData) {
  return takeCall(callOut, proxyData, std::string("initOutCall ") + callId);
}

bool ScriptedChannel::init2ChannelTransfer(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData,
                                           PSTN::TransferType type, PSTN::TransferSupervision supervision,
                                           const TaskChannelPtr& primary) {
  std::ostringstream text;
  text << "init2ChannelTransfer " << callId << " " << PSTN::getTransferTypeString(type) << " "
       << PSTN::getTransferSupervision(supervision) << " " << primary->getName();
  return takeCall(callOut, proxyData, text.str());
}

bool ScriptedChannel::takeCall(CallOutInterface* callOut, const ProxyData& proxyData, const std::string& note) {
  // Noted before the refusal, so tests can see which line was tried.
  m_probe.note(note);
  if (m_probe.refuseCalls) return false;
  // Ownership passes only on success; after false the caller still owns callOut.
  m_pCallOut.reset(callOut);
  m_outLeg = proxyData;
  return true;
}

void ScriptedChannel::dropCall() {
  m_pCallOut.reset();
  m_pTransfer.reset();
}

void ScriptedChannel::releaseProxy(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId) {
  PSTNTaskChannel::releaseProxy(container, proxyId);
  // Only the release of the out leg's own registration ends the call. Any other container or id
  // leaves it running.
  if (m_outLeg.proxyActive() && m_outLeg == ProxyData(&container, proxyId, true)) {
    m_outLeg = ProxyData();
    dropCall();
  }
}

// The scripted state stands for the machine's.
void ScriptedChannel::getOAMChannelStateName(const char*, std::string& status) const {
  switch (m_state) {
    case State::IDLE:
      // A line with a call stays in State::IDLE, so the held call-out interface is what tells
      // DIALING from IDLE.
      status = m_pCallOut ? "DIALING" : "IDLE";
      return;
    case State::GOING_OUT_OF_SERVICE:
      status = "GOING-OUT-OF-SERVICE";
      return;
    case State::OUT_OF_SERVICE:
      status = "OUT-OF-SERVICE";
      return;
    case State::GOING_IN_SERVICE:
      status = "INITIALIZING";
      return;
    case State::OUT_OF_SERVICE_FINAL:
      status = "OUT-OF-SERVICE(FINAL)";
      return;
  }
  status = "INITIALIZING";
}

void ScriptedChannel::goFinal() {
  // Keeps a second stop, or a stop after a failed initialization, from telling the network
  // interface twice.
  if (m_state == State::OUT_OF_SERVICE_FINAL) return;
  dropCall();
  const std::unique_ptr<PSTNEvent> pending = std::move(m_pPending);
  // A request still waiting is answered as failed before the network interface hears that the
  // channel is final, so its sender is not left without an answer.
  if (pending) report(*pending, false);
  m_state = State::OUT_OF_SERVICE_FINAL;
  m_netIf.channelOutOfServiceFinal(getName());
}

TestBoardNetIf::TestBoardNetIf(const TSHandle<ROConfiguration>& config, std::shared_ptr<BoardScript> script)
    : PSTNGatewayNetIfImpl(config, "Test PSTN Gateway Network Interface"), m_pScript(std::move(script)) {}

TestBoardNetIf::~TestBoardNetIf() = default;

JRunnable* TestBoardNetIf::newBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) {
  // Lets a test start the gateway with no board thread to run.
  if (m_pScript->noRunnable) return nullptr;
  return new TestBoardRunnable(netIf, config, m_pScript);
}

TSHandle<ROConfiguration> TestBoardNetIf::configuration(const char* initialChannelState) {
  auto* config = new TrieConfiguration;
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
  // Null leaves the parameter unset, so a test can also run with no initial state configured.
  if (initialChannelState != nullptr) config->setStringParameter("quorvel.pstn.initialChannelState", initialChannelState);
  return TSHandle<ROConfiguration>(config);
}

}  // namespace Quorvel::Testing
