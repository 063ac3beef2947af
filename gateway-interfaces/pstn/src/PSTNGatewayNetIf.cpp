/*
 * Runs the PSTN side of the gateway as a task that links a board thread, a set of named channels
 * and the call engine. Board events, the channel hand-over and final out-of-service reports are
 * queued as method objects, and the matching _i methods then work on the channel maps. Outbound
 * invites pick an idle channel, or an active one for a transfer, and pass the call leg to it.
 * Start-up ends when the board hands over its channels; an orderly stop first takes the channels
 * out of service, then stops the board thread, and completes on eBOARD_STOPPED.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>

#include <ace/Thread_Manager.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CloneableObjPtr>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "PSTNChannelEvent.h"
#include "PSTNGatewayNetIfImpl.h"
#include "PSTNInLegProxy.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaCallbackProxy.h"
#include "PSTNOutLegProxy.h"

QUORVEL_FILE_LOGGER(netIfLogger, "quorvel.pstn.GatewayNetIf")

namespace Quorvel {
namespace {

// Read from the task's configuration; the keys after it are parameters of the single call leg.
constexpr const char* kInitialChannelState = "quorvel.pstn.initialChannelState";
constexpr const char* kDeviceGroup = "pstn.out.deviceGroup";
constexpr const char* kTransfer = "transfer";
constexpr const char* kTransferType = "pstn.out.transfer.type";
constexpr const char* kTransferSupervision = "pstn.out.transfer.supervision";

// Only text is lowered, so the second argument must already be lower case. Lengths must agree too:
// "True" equals "true", "true1" does not. The cast is needed because std::tolower is undefined for
// negative char values.
bool equalsIgnoringCase(const std::string& text, const char* lowerCase) {
  return std::equal(text.begin(), text.end(), lowerCase, lowerCase + std::strlen(lowerCase),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

// A clone of the board's event: the board may reuse its own at once.
class PSTNGatewayNetIfImpl::ProcessBoardEvent_MO : public ACE_Method_Request {
public:
  ProcessBoardEvent_MO(PSTNGatewayNetIfImpl& netIf, const PSTNEvent& event) : m_netIf(netIf), m_pEvent(event) {}
  int call() override {
    if (m_pEvent.isNull()) return MOCALL_FAILURE;
    return m_netIf.processBoardEvent_i(*m_pEvent);
  }

private:
  // A plain reference: the interface must outlive the requests in its queue.
  PSTNGatewayNetIfImpl& m_netIf;
  CloneableObjPtr<PSTNEvent> m_pEvent;
};

// Owns the container until it runs.
class PSTNGatewayNetIfImpl::UseBoardChannel_MO : public ACE_Method_Request {
public:
  UseBoardChannel_MO(PSTNGatewayNetIfImpl& netIf, ChannelContainer* container)
      : m_netIf(netIf), m_pContainer(container) {}
  // Hands the container over as a raw pointer that useBoardChannels_i must take. A request that is
  // destroyed without running still deletes its container.
  int call() override { return m_netIf.useBoardChannels_i(m_pContainer.release()); }

private:
  PSTNGatewayNetIfImpl& m_netIf;
  std::unique_ptr<ChannelContainer> m_pContainer;
};

class PSTNGatewayNetIfImpl::ChannelOOSFinal_MO : public ACE_Method_Request {
public:
  // Copies the name, since the caller's buffer may be gone when the request runs. A null name
  // becomes an empty one.
  ChannelOOSFinal_MO(PSTNGatewayNetIfImpl& netIf, const char* channelName)
      : m_netIf(netIf), m_strChannelName(channelName != nullptr ? channelName : "") {}
  int call() override {
    m_netIf.channelOutOfServiceFinal_i(m_strChannelName);
    return MOCALL_SUCCESS;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNGatewayNetIfImpl::ChannelOOSFinal_MO")

private:
  PSTNGatewayNetIfImpl& m_netIf;
  std::string m_strChannelName;
};

PSTNGatewayNetIfImpl::PSTNGatewayNetIfImpl(const TSHandle<ROConfiguration>& config, const char* taskName)
    : StaticReactorTaskImpl(config, taskName), ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(netIfLogger())) {
  // Room for 100 channels without rehashing; it is not a limit.
  m_nameToChannelHash.reserve(100);
  populateOMHash();
}

PSTNGatewayNetIfImpl::~PSTNGatewayNetIfImpl() {
  // A board thread that outlived a kill still uses this object.
  if (!m_pBoardThread.isNull() && m_pBoardThread->getTaskState() != Task::STOPPED_STATE) {
    // Ask before waiting: a board thread that was never told to stop could keep the wait from
    // returning.
    m_pBoardThread->stop();
    m_pBoardThread->waitUntilDone();
  }
}

// Takes the callback whatever the outcome: it is deleted when the queue is full and handed to the
// new proxy otherwise. A caller that gets null must not touch it again.
OutCallLeg* PSTNGatewayNetIfImpl::getOutCallLeg(CallOutInterface* callback, const char* callId) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::getOutCallLeg");
  if (getActivationQueue().queue()->is_full()) {
    QUORVEL_WARN(getLogger(), "PSTN Engine rejected out call leg request because it is overloaded");
    delete callback;
    return nullptr;
  }
  return new PSTNOutLegProxy(*this, callback, callId);
}

bool PSTNGatewayNetIfImpl::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "PSTNGatewayNetIfImpl::getOM");
}

// The result speaks for the task alone; the wait for the board thread does not change it.
bool PSTNGatewayNetIfImpl::waitUntilDone() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::waitUntilDone");
  const bool done = StaticReactorTaskImpl::waitUntilDone();
  // After a kill the board thread may still be ending; the task's queue is
  // closed by now, so nothing it posts can hold it up.
  if (!m_pBoardThread.isNull()) m_pBoardThread->waitUntilDone();
  return done;
}

// Creates and starts the board thread. The task stays in its starting state after this, until
// useBoardChannels_i receives the channels and sets it running.
void PSTNGatewayNetIfImpl::onSvcEntry() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::onSvcEntry");
  m_pBoardThread = CountedObjPtr<JThread, ReferenceCount>();
  JRunnable* runnable = newBoardRunnable(*this, getConfiguration());
  if (runnable == nullptr) {
    QUORVEL_ERROR(getLogger(), "failed to instantiate the pstn board runnable");
    // A plain stop is enough here: m_pBoardThread is still null, and handleMOCallStop completes at
    // once in that case.
    stop();
    return;
  }
  m_pBoardThread = CountedObjPtr<JThread, ReferenceCount>(new JThread(runnable, *ACE_Thread_Manager::instance()));
  if (!m_pBoardThread->start()) {
    QUORVEL_ERROR(getLogger(), "failed to start the pstn board runnable thread");
    // Here m_pBoardThread is set, so a plain stop would wait for channels or an eBOARD_STOPPED
    // from a thread that never ran. A kill does not wait for either.
    kill();
  }
}

// The result is that of the queueing; how the event was handled is not reported back to the board.
bool PSTNGatewayNetIfImpl::processBoardEvent(const PSTNEvent& event) {
  return enqueue(new ProcessBoardEvent_MO(*this, event), "PSTNGatewayNetIfImpl::processBoardEvent");
}

bool PSTNGatewayNetIfImpl::useBoardChannels(ChannelContainer* container) {
  return enqueue(new UseBoardChannel_MO(*this, container), "PSTNGatewayNetIfImpl::useBoardChannels");
}

// Takes ownership of the container, indexes its channels by name, brings them to their configured
// initial state and then moves the task on according to its state. The index and the
// out-of-service count are reset together, because allChannelsOutOfServiceFinal compares one with
// the other.
MOCallStatus PSTNGatewayNetIfImpl::useBoardChannels_i(ChannelContainer* container) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::useBoardChannels_i");
  if (container == nullptr) {
    Assertion::report("in_pNewChannelContainer != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  m_pChannelContainer = ChannelContainerPtr(container);
  m_nameToChannelHash.clear();
  m_uiNumChannelOutOfServiceFinal = 0;
  for (const auto& [groupName, group] : m_pChannelContainer->getGroups()) {
    group->forEachChannel([this](const TaskChannelPtr& channel) {
      // emplace keeps the first channel of a name. A second one is logged and left out of the map,
      // so two channels with one name add 1 to the total.
      if (!m_nameToChannelHash.emplace(channel->getName(), channel).second) {
        QUORVEL_ERROR(getLogger(), "multiple channels named " << channel->getName());
      }
    });
    QUORVEL_INFO(getLogger(), "Added PSTN Channel Group " << groupName << " with " << group->getNumChannels()
                                                          << " channel(s)");
  }
  QUORVEL_INFO(getLogger(), "Total number of PSTN channel(s) : " << m_nameToChannelHash.size());

  std::string initialState = "in-service";
  getConfiguration()->getStringParameter(kInitialChannelState, initialState);
  const Fallible<ChannelOpType> parsed = parseChannelOp(initialState);
  // An unreadable setting errs towards taking no calls: the channels start out of service.
  const ChannelOpType initialOp = parsed.valid() ? parsed.getValue() : PUT_OUT_OF_SERVICE;
  if (!parsed.valid()) {
    QUORVEL_WARN(getLogger(), initialState << " : invalid value for parameter " << kInitialChannelState
                                           << ". Will start the channels out-of-service");
  }
  const ChannelOpEvent inService(PSTNEvent::ePUT_CHANNEL_IN_SERVICE, ChannelOpCallbackPtr());
  const ChannelOpEvent outOfService(PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE, ChannelOpCallbackPtr());
  for (const auto& entry : m_nameToChannelHash) {
    const TaskChannelPtr& channel = entry.second;
    // Channels go through the in-service start whatever the setting; the out-of-service request
    // follows as a second event. The order matters, as that request is meant for a channel that
    // has already been given its initial state.
    channel->goToInitialState(inService);
    if (initialOp != PUT_IN_SERVICE) channel->processEvent(outOfService);
  }

  switch (getTaskState()) {
    case Task::STARTING_STATE:
      setTaskState(Task::RUNNING_STATE);
      break;
    case Task::RUNNING_STATE:
      Assertion::report("getTaskState() != RUNNING_STATE", getLogger(), QUORVEL_FILE, __LINE__);
      break;
    case Task::STOPPING_STATE:
      // The stop was asked for before the channels came, and handleMOCallStop left it pending. It
      // resumes now that there are channels to stop.
      handleMOCallStopGotChannels();
      break;
    case Task::STOPPED_STATE:
      Assertion::report("getTaskState() != STOPPED_STATE", getLogger(), QUORVEL_FILE, __LINE__);
      break;
  }
  return MOCALL_SUCCESS;
}

// Handles the events that concern the board as a whole here and passes the rest on to the channel
// they name.
MOCallStatus PSTNGatewayNetIfImpl::processBoardEvent_i(const PSTNEvent& event) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::processBoardEvent_i");
  switch (event.getType()) {
    case PSTNEvent::eBOARD_FATAL_ERROR:
      QUORVEL_ERROR(getLogger(), "Detected a fatal pstn board error. Stopping the PSTN Gateway network interface");
      return stop() ? MOCALL_SUCCESS : MOCALL_FAILURE;
    case PSTNEvent::eBOARD_STOPPING:
      // Expected when this task asked the board to stop; a second stop() would add nothing. In
      // another state the board is ending on its own, and the task follows it.
      if (getTaskState() == Task::STOPPING_STATE) return MOCALL_SUCCESS;
      Assertion(getTaskState() != Task::STOPPED_STATE, "getTaskState() != Task::STOPPED_STATE", getLogger(),
                QUORVEL_FILE, __LINE__);
      return stop() ? MOCALL_SUCCESS : MOCALL_FAILURE;
    case PSTNEvent::eBOARD_STOPPED:
      QUORVEL_DEBUG(getLogger(), "was notified that the PSTN board is stopped");
      stopCompleted();
      // Blocks this task until the thread has ended. The event came through the queue as a clone,
      // so its sender is not waiting for this call to return.
      if (!m_pBoardThread.isNull()) m_pBoardThread->waitUntilDone();
      return MOCALL_SUCCESS;
    default:
      return processStandardBoardEvent_i(event);
  }
}

// Finds the channel by the name in the event and lets it process the event. An event of another
// class is a failure, while an unknown channel name is logged and counted as handled. Late events
// end up there once stopBoardThread has emptied the map.
MOCallStatus PSTNGatewayNetIfImpl::processStandardBoardEvent_i(const PSTNEvent& event) {
  QUORVEL_DEBUG(getLogger(), "processing board event " << event);
  const auto* pChannelEvent = dynamic_cast<const PSTNChannelEvent*>(&event);
  if (pChannelEvent == nullptr) {
    Assertion::report("pChannelEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  const TaskChannelPtr channel = findChannel(pChannelEvent->getChannelName());
  if (channel.isNull()) {
    QUORVEL_WARN(getLogger(),
                 "unable to retrieve channel with name \"" << pChannelEvent->getChannelName() << "\". Ignoring");
    return MOCALL_SUCCESS;
  }
  return channel->processEvent(event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

// Gives an empty handle for an unknown name, so callers test isNull() rather than catch an error.
PSTNGatewayNetIfImpl::TaskChannelPtr PSTNGatewayNetIfImpl::findChannel(const std::string& channelName) const {
  const auto found = m_nameToChannelHash.find(channelName);
  return found == m_nameToChannelHash.end() ? TaskChannelPtr() : found->second;
}

// Ties a proxy to a channel: the channel is stored in the proxy's container under the proxy's ID,
// and out then receives the data that leads back to it. For an unknown channel nothing is stored
// and out keeps its old value.
bool PSTNGatewayNetIfImpl::bindProxy(const std::string& channelName, PSTNTaskChannelProxy& proxy,
                                     TaskObjectProxyData<PSTNTaskChannel>& out) {
  const TaskChannelPtr channel = findChannel(channelName);
  if (channel.isNull()) {
    Assertion::report("channelIter != m_nameToChannelHash.end()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  proxy.getObjContainer().insertObject(proxy.getID(), channel);
  out = proxy.getProxyData();
  return true;
}

PSTNTaskChannelProxy* PSTNGatewayNetIfImpl::getChannelProxy(const std::string& channelName,
                                                            TaskObjectProxyData<PSTNTaskChannel>& out) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::getChannelProxy");
  auto& container = m_channelPool.getProxyDataAt(PSTNChannelPool::TASK_CHANNEL_PROXIES);
  auto proxy = std::make_unique<PSTNTaskChannelProxy>(container.getIDGenerator(), getActivationQueue(), container);
  if (!bindProxy(channelName, *proxy, out)) {
    // Called by hand before the unique_ptr deletes the unbound proxy. The qualified name selects
    // the TaskObjectProxyNoT version.
    proxy->TaskObjectProxyNoT::proxyDestruction();
    return nullptr;
  }
  return proxy.release();
}

MediaEndpointCallback* PSTNGatewayNetIfImpl::getMediaCallback(const std::string& channelName, const std::string&,
                                                              TaskObjectProxyData<PSTNTaskChannel>& out) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::getMediaCallback");
  // Checked before the proxy is created, so an unknown channel leaves nothing to undo. The same
  // lookup inside bindProxy then succeeds, which is why its result is not tested below.
  if (findChannel(channelName).isNull()) {
    Assertion::report("channelIter != m_nameToChannelHash.end()", getLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  auto* proxy = new PSTNMediaCallbackProxy(*this);
  bindProxy(channelName, *proxy, out);
  return proxy;
}

// Looks the channel up by proxy ID and lets it drop the proxy itself. An ID with no channel behind
// it means an earlier release, so a repeated call still reports success.
MOCallStatus PSTNGatewayNetIfImpl::releaseChannel(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::releaseChannel");
  QUORVEL_DEBUG(getLogger(), "proxyID=" << proxyId << " container=" << static_cast<const void*>(&container));
  const auto channel = container.getObject(proxyId);
  if (channel.isNull()) {
    QUORVEL_DEBUG(getLogger(), "Object was already released");
  } else {
    channel->releaseProxy(container, proxyId);
  }
  return MOCALL_SUCCESS;
}

void PSTNGatewayNetIfImpl::newCallId(std::string& callId) const { UUID().convertTo(callId); }

// Creates the inbound leg for a channel and offers it to the call engine. The checks come before
// bindProxy, so on those early returns out is untouched and the unique_ptr deletes the proxy. out
// is bound before the engine sees the leg, so it is already filled in when getCall returns,
// whatever the answer.
CallInInterface* PSTNGatewayNetIfImpl::getCallInInterface(const std::string& channelName, const std::string& callId,
                                                          TaskObjectProxyData<PSTNTaskChannel>& out) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::getCallInInterface");
  if (findChannel(channelName).isNull()) {
    Assertion::report("channelIter != m_nameToChannelHash.end()", getLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  auto proxy = std::make_unique<PSTNInLegProxy>(*this);
  if (out.proxyActive()) {
    Assertion::report("! out_proxyData.proxyActive()", getLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  if (m_pCallEngine.isNull()) {
    Assertion::report("! m_pCallEngine.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  bindProxy(channelName, *proxy, out);
  // The engine owns the leg from here, and deletes it when it refuses.
  return m_pCallEngine->getCall(proxy.release(), callId.c_str());
}

// Records that a channel takes part in a call. One call ID may have several channels, and
// inviteOutChannel searches these entries for the primary channel of a transfer. callChannelDone
// is the counterpart that removes an entry.
bool PSTNGatewayNetIfImpl::newCallChannel(const char* callId, const char* channelName) {
  const TaskChannelPtr channel = findChannel(channelName != nullptr ? channelName : "");
  if (channel.isNull()) {
    Assertion::report("channelIter != m_nameToChannelHash.end()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_callIdToChannelHash.emplace(callId != nullptr ? callId : "", channel);
  logActiveCalls("newCallChannel");
  return true;
}

void PSTNGatewayNetIfImpl::callChannelDone(const char* callId, const char* channelName) {
  const std::string name = channelName != nullptr ? channelName : "";
  // The ID alone does not settle which entry to remove, so its range is searched for the channel
  // name. With entries for channels A and B under one ID, ending B leaves A in place.
  auto [it, last] = m_callIdToChannelHash.equal_range(callId != nullptr ? callId : "");
  while (it != last && name != it->second->getName()) ++it;
  if (it == last) {
    Assertion::report("0 == 1", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Logged before the erase, which invalidates it and the key it refers to.
  QUORVEL_DEBUG(getLogger(), "PSTN call " << it->first << " channel " << name << " done");
  m_callIdToChannelHash.erase(it);
  logActiveCalls("callChannelDone");
}

void PSTNGatewayNetIfImpl::logActiveCalls(const char* where) const {
  QUORVEL_DEBUG(getLogger(), where << " : there are " << m_callIdToChannelHash.size() << " active call(s)");
  // The map may not hold more entries than there are channels: 3 entries over 2 channels would
  // mean that a callChannelDone was missed or an entry was added twice.
  Assertion(m_callIdToChannelHash.size() <= m_nameToChannelHash.size(),
            "m_callIdToChannelHash.size() <= m_nameToChannelHash.size()", getLogger(), QUORVEL_FILE, __LINE__);
}

// Chooses how an outbound leg is placed. Without a "transfer" parameter equal to "true" in any
// case, it is a plain call. Otherwise the type decides: bridged goes the way of a plain call,
// two-channel takes an idle channel and links it to the primary, and one-channel sends a request
// to the primary itself.
MOCallStatus PSTNGatewayNetIfImpl::inviteOutChannel(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container,
                                                    CallOutInterface* callOut, const char* callId,
                                                    const CallLegInfo& legInfo) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::inviteOutChannel");
  // Owned from the start, so that each early return deletes the leg unless it was passed on.
  std::unique_ptr<CallOutInterface> pCallOutIf(callOut);
  if (!pCallOutIf) {
    Assertion::report("! pCallOutIf.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  std::string transfer;
  if (!legInfo.getStringParameter(kTransfer, transfer) || !equalsIgnoringCase(transfer, "true")) {
    return inviteOutChannelPlainCall(proxyId, container, std::move(pCallOutIf), callId, legInfo);
  }

  std::string typeText;
  legInfo.getStringParameter(kTransferType, typeText);
  PSTN::TransferType type = PSTN::parseTransferType(typeText.c_str());
  if (type == PSTN::UNDEF_TRANSFER) {
    QUORVEL_ERROR(getLogger(), "Value \"" << typeText << "\" for call leg parameter \"" << kTransferType
                                          << "\" is not valid");
    pCallOutIf->inviteRejected(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
    // Success here means that the request was dealt with: the leg has had its rejection.
    return MOCALL_SUCCESS;
  }
  const auto [first, last] = m_callIdToChannelHash.equal_range(callId);
  // The other transfer types act on a channel that already carries this call. With none recorded,
  // the type is changed to bridged, which needs no primary; this must happen before first is
  // dereferenced below.
  if (first == last && type != PSTN::TWO_CHANNEL_BRIDGED_TRANSFER) {
    QUORVEL_DEBUG(getLogger(), "unable to retrieve primary channel with call-id " << callId
                                                                                 << ". Will do a bridged transfer");
    type = PSTN::TWO_CHANNEL_BRIDGED_TRANSFER;
  }
  std::string supervisionText;
  legInfo.getStringParameter(kTransferSupervision, supervisionText);
  PSTN::TransferSupervision supervision = PSTN::parseTransferSupervision(supervisionText.c_str());
  // Unlike a bad type, an unreadable supervision value does not reject the call; it counts as
  // blind.
  if (supervision == PSTN::UNDEF_SUPERVISION) supervision = PSTN::BLIND_SUPERVISION;

  if (type == PSTN::TWO_CHANNEL_BRIDGED_TRANSFER) {
    QUORVEL_DEBUG(getLogger(), callId << " is active : bridged pstn transfer");
    return inviteOutChannelPlainCall(proxyId, container, std::move(pCallOutIf), callId, legInfo);
  }
  const bool twoChannels = PSTN::is2ChannelTransfer(type);
  const char* kind = twoChannels ? "2channel" : "1channel";
  QUORVEL_DEBUG(getLogger(), callId << " is active : " << kind << " pstn transfer");
  const TaskChannelPtr primary = first->second;
  if (std::next(first) != last) {
    QUORVEL_WARN(getLogger(), kind << " pstn transfer : more than one primary channel found. Using "
                                   << primary->getName());
  }
  if (twoChannels) {
    // The lambda may capture locals by reference because startOutChannel calls it before
    // returning.
    return startOutChannel(container, proxyId, std::move(pCallOutIf), legInfo,
                           [&](PSTNTaskChannel& channel, CallOutInterface* out, const ProxyData& proxyData) {
                             return channel.init2ChannelTransfer(out, callId, proxyData, type, supervision, primary);
                           });
  }
  // The request takes the leg over and leaves pCallOutIf empty, so a refusal has to be sent
  // through request.getTransferLeg(). No outbound channel is taken on this path, and nothing is
  // stored under proxyId.
  const PSTN1ChannelXferRequest request(legInfo, pCallOutIf.release(), type, supervision);
  if (primary->processEvent(request)) return MOCALL_SUCCESS;
  QUORVEL_WARN(getLogger(), "channel " << primary->getName() << " refused the transfer. Rejecting.");
  request.getTransferLeg()->inviteRejected(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
  return MOCALL_FAILURE;
}

// Serves ordinary calls and bridged transfers alike; for both, the channel is set up with
// initOutCall and knows nothing of a primary.
MOCallStatus PSTNGatewayNetIfImpl::inviteOutChannelPlainCall(unsigned proxyId,
                                                             TaskObjectContainer<PSTNTaskChannel>& container,
                                                             std::unique_ptr<CallOutInterface> callOut,
                                                             const char* callId, const CallLegInfo& legInfo) {
  return startOutChannel(container, proxyId, std::move(callOut), legInfo,
                         [callId](PSTNTaskChannel& channel, CallOutInterface* out, const ProxyData& proxyData) {
                           return channel.initOutCall(out, callId, proxyData);
                         });
}

// Common path of calls that need a channel of their own: find an idle one, store it under the
// proxy ID, let init set it up, then send the invite. init is the step that differs between a
// plain call and a two-channel transfer.
MOCallStatus PSTNGatewayNetIfImpl::startOutChannel(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId,
                                                   std::unique_ptr<CallOutInterface> callOut,
                                                   const CallLegInfo& legInfo, const InitOutChannel& init) {
  const TaskChannelPtr channel = findIdleOutChannel(*callOut, legInfo);
  // findIdleOutChannel has already rejected the leg, so there is nothing left to report as failed.
  if (channel.isNull()) return MOCALL_SUCCESS;
  // Stored before init, since the ProxyData passed to init refers to this very entry.
  container.insertObject(proxyId, channel);
  // init gets a bare pointer while callOut still owns the leg. If the channel refuses, the leg is
  // therefore still here to be rejected and deleted, and releaseProxy undoes the insertion above.
  if (!init(*channel, callOut.get(), ProxyData(&container, proxyId, true))) {
    QUORVEL_WARN(getLogger(), "channel " << channel->getName() << " refused the outbound call. Rejecting.");
    callOut->inviteRejected(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
    channel->releaseProxy(container, proxyId);
    return MOCALL_FAILURE;
  }
  callOut.release();   // the channel's now
  // Sent after init, because the channel must have its leg and call ID before it handles the
  // invite.
  return channel->processEvent(PSTNLegInfoEvent(PSTNEvent::eCALLENG_INVITE, legInfo)) ? MOCALL_SUCCESS
                                                                                        : MOCALL_FAILURE;
}

// Finds a channel for a leg or rejects the leg, so a caller that gets an empty handle must not
// reject it again. The container is null before the hand-over and again after stopBoardThread;
// that gives an unknown failure, whereas a lack of idle channels gives a no-resource failure.
PSTNGatewayNetIfImpl::TaskChannelPtr PSTNGatewayNetIfImpl::findIdleOutChannel(CallOutInterface& callOut,
                                                                             const CallLegInfo& legInfo) const {
  if (m_pChannelContainer.isNull()) {
    QUORVEL_WARN(getLogger(),
                 "pstn gateway network interface not yet configured.Ignoring request to place an outbound call");
    callOut.inviteRejected(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
    return TaskChannelPtr();
  }
  std::string groupName;
  const bool named = legInfo.getStringParameter(kDeviceGroup, groupName);
  TaskChannelPtr channel = findIdleOutChannel(named ? groupName.c_str() : nullptr);
  if (channel.isNull()) {
    QUORVEL_DEBUG(getLogger(), "unable to find an idle out channel. Rejecting.");
    callOut.inviteRejected(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
  }
  return channel;
}

// With a group name, that group alone is searched: an unknown or busy group does not fall back to
// the others. With null, the groups are tried in container order and the first idle channel wins.
PSTNGatewayNetIfImpl::TaskChannelPtr PSTNGatewayNetIfImpl::findIdleOutChannel(const char* groupName) const {
  if (m_pChannelContainer.isNull()) {
    Assertion::report("! m_pChannelContainer.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return TaskChannelPtr();
  }
  if (groupName != nullptr) {
    const auto group = m_pChannelContainer->findGroup(groupName);
    if (group.isNull()) {
      QUORVEL_ERROR(getLogger(), "unable to find channel group " << groupName);
      return TaskChannelPtr();
    }
    return findIdleOutChannel(*group);
  }
  for (const auto& [name, group] : m_pChannelContainer->getGroups()) {
    // Skipped here because the group search below logs an inbound group as an error, which is
    // right only for a group that the caller named.
    if (group->getDirection() == PSTNChannel::IN) continue;
    TaskChannelPtr channel = findIdleOutChannel(*group);
    if (!channel.isNull()) return channel;
  }
  QUORVEL_DEBUG(getLogger(), "PSTNGatewayNetIfImpl::findIdleOutChannel : could not find a free channel");
  return TaskChannelPtr();
}

PSTNGatewayNetIfImpl::TaskChannelPtr PSTNGatewayNetIfImpl::findIdleOutChannel(
    const PSTNChannelGroup<PSTNTaskChannel>& group) const {
  if (group.getDirection() == PSTNChannel::IN) {
    QUORVEL_ERROR(getLogger(), "Channel group " << group.getName() << " is an input group. Can not find an out channel");
    return TaskChannelPtr();
  }
  const auto last = group.end();
  for (auto it = group.begin(); !it->equals(*last); it->next()) {
    if (it->current()->availableForOutCall()) return it->current();
  }
  return TaskChannelPtr();
}

// Queued rather than handled in place. stopAllChannels walks the channel map while channels
// process eSTOP, and a direct call could reach stopBoardThread and clear that map in the middle of
// the loop.
void PSTNGatewayNetIfImpl::channelOutOfServiceFinal(const char* channelName) {
  enqueue(new ChannelOOSFinal_MO(*this, channelName), "PSTNGatewayNetIfImpl::channelOutOfServiceFinal");
}

// Counts a channel that is out of service for good and decides by task state what follows. While
// starting, one such channel stops the whole interface; later, the board thread is stopped when
// the last channel has reported. With 3 channels, the first two reports change only the count and
// the third makes it 3 of 3.
void PSTNGatewayNetIfImpl::channelOutOfServiceFinal_i(const std::string& channelName) {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::channelOutOfServiceFinal_i");
  QUORVEL_DEBUG(getLogger(), channelName << " is out-of-service");
  // Tested before counting: if the count is already complete, this report is one too many.
  if (allChannelsOutOfServiceFinal()) {
    Assertion::report("! allChannelsOutOfServiceFinal()", getLogger(), QUORVEL_FILE, __LINE__);
  }
  ++m_uiNumChannelOutOfServiceFinal;
  switch (getTaskState()) {
    case Task::STARTING_STATE:
      QUORVEL_INFO(getLogger(), "failed to initialize channel " << channelName << ". Stopping the PSTN engine");
      stop();
      break;
    case Task::RUNNING_STATE:
      if (!allChannelsOutOfServiceFinal()) break;
      QUORVEL_ERROR(getLogger(), "Every PSTN channel (" << m_nameToChannelHash.size()
                                                        << ") is out of service for good: the PSTN interface stops "
                                                           "and refuses calls");
      [[fallthrough]];
    case Task::STOPPING_STATE:
      if (!allChannelsOutOfServiceFinal()) break;
      if (m_pBoardThread.isNull()) {
        // With no board thread there will be no eBOARD_STOPPED to complete the stop, so it is
        // completed here.
        stopCompleted();
        break;
      }
      QUORVEL_DEBUG(getLogger(), "All PSTN channels are out-of-service, stopping the board thread");
      stopBoardThread();
      break;
    case Task::STOPPED_STATE:
      break;
  }
}

// True when the count equals the number of named channels, which includes 0 of 0: a board that
// hands over no channels has nothing to wait for. A count above the total is reported and gives
// false.
bool PSTNGatewayNetIfImpl::allChannelsOutOfServiceFinal() const {
  QUORVEL_DEBUG(getLogger(), m_uiNumChannelOutOfServiceFinal << " channel(s) out-of-service out of "
                                                             << m_nameToChannelHash.size());
  if (m_uiNumChannelOutOfServiceFinal > m_nameToChannelHash.size()) {
    Assertion::report("m_uiNumChannelOutOfServiceFinal <= m_nameToChannelHash.size()", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return false;
  }
  return m_uiNumChannelOutOfServiceFinal == m_nameToChannelHash.size();
}

void PSTNGatewayNetIfImpl::handleMOCallStop() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::handleMOCallStop");
  if (m_pBoardThread.isNull()) {
    QUORVEL_DEBUG(getLogger(), "The pstn board thread is null");
    // Channels come from the board, so without its thread there should be none.
    Assertion(m_pChannelContainer.isNull(), "m_pChannelContainer.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    stopCompleted();
    return;
  }
  QUORVEL_DEBUG(getLogger(), "The Board thread was started");
  // Without channels, either the hand-over continues the stop or the
  // board's eBOARD_STOPPED completes it.
  if (!m_pChannelContainer.isNull()) handleMOCallStopGotChannels();
}

// Needs m_pBoardThread to be set and the channels to have been handed over. If channels are still
// in service it sends them eSTOP, and their later reports to channelOutOfServiceFinal carry the
// stop further.
void PSTNGatewayNetIfImpl::handleMOCallStopGotChannels() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::handleMOCallStopGotChannels");
  const Task::State boardState = m_pBoardThread->getTaskState();
  if (allChannelsOutOfServiceFinal()) {
    if (boardState == Task::STOPPED_STATE) {
      // The thread has already ended, so the stop is completed directly. If it is still stopping,
      // nothing is done here and eBOARD_STOPPED completes the stop.
      stopCompleted();
    } else if (boardState != Task::STOPPING_STATE) {
      QUORVEL_DEBUG(getLogger(), "All PSTN channels are out-of-service, stopping the board thread");
      stopBoardThread();
    }
    return;
  }
  stopAllChannels();
  if (boardState == Task::STOPPED_STATE || boardState == Task::STOPPING_STATE) {
    QUORVEL_WARN(getLogger(), "Some pstn channels are active but the board is stopping");
  }
}

// Unlike a stop, does not wait for the channels to report: they are sent eSTOP and dropped
// straight after. eSTOP has to go first, since stopBoardThread empties the map that
// stopAllChannels walks.
void PSTNGatewayNetIfImpl::handleMOCallKill() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::handleMOCallKill");
  stopAllChannels();
  stopBoardThread();
  StaticReactorTaskImpl::handleMOCallKill();
}

void PSTNGatewayNetIfImpl::stopAllChannels() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::stopAllChannels");
  const PSTNEventImpl stopEvent(PSTNEvent::eSTOP);
  for (const auto& entry : m_nameToChannelHash) entry.second->processEvent(stopEvent);
}

// Drops the channel handles kept by this object before telling the thread to stop. The container,
// both maps and the proxy pool can each hold channels, so a new member that stores them must be
// cleared here too. The assertion then checks that no state machine is left.
void PSTNGatewayNetIfImpl::stopBoardThread() {
  TraceScope trace(getLogger(), "PSTNGatewayNetIfImpl::stopBoardThread");
  QUORVEL_DEBUG(getLogger(), "PSTNBidirStateMachine::getClassCount()=" << PSTNBidirStateMachine::getClassCount());
  m_pChannelContainer = ChannelContainerPtr();
  m_nameToChannelHash.clear();
  m_callIdToChannelHash.clear();
  m_channelPool.clear();
  QUORVEL_DEBUG(getLogger(), "PSTNBidirStateMachine::getClassCount()=" << PSTNBidirStateMachine::getClassCount());
  Assertion(PSTNBidirStateMachine::getClassCount() == 0, "PSTNBidirStateMachine::getClassCount() == 0", getLogger(),
            QUORVEL_FILE, __LINE__);
  if (!m_pBoardThread.isNull()) m_pBoardThread->stop();
}

// Matches on the display name, not on the name that keys the map. Matches are appended, and what
// the vector already holds stays.
void PSTNGatewayNetIfImpl::channelOpFindChannels(const ChannelMatch& selector, ChannelVector& channels) {
  for (const auto& entry : m_nameToChannelHash) {
    if (selector(entry.second->getDisplayName())) channels.push_back(ChannelPtr(entry.second));
  }
}

}  // namespace Quorvel
