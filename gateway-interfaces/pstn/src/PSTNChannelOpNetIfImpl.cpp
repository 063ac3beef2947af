/*
 * Runs one operation on several channels and gives the requester a single result. channelOp only
 * queues the request; channelOp_i then finds the channels on the task, and initiateChannelOp sends
 * each an event holding a counted pointer to the operation. The channels answer through
 * completion, and the last answer leads to notifySuccess or notifyFailure. Ownership moves from
 * the queued request to the counted pointers, so the operation lives as long as an event still
 * refers to it.
 */
#include "PSTNChannelOpNetIfImpl.h"

#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/Error>
#include <quorvel/MOCallStatus>
#include <quorvel/Task>
#include <quorvel/TraceScope>

#include "PSTNBidirStateMachine.h"

QUORVEL_FILE_LOGGER(channelOpLogger, "quorvel.pstn.ChannelOpNetIf")

namespace Quorvel {
namespace {

constexpr const char* kCompletionScope = "PSTNChannelOpNetIfImpl::ChannelOp::completion";
constexpr const char* kNotRunning = "PSTN ignoring out-of-service request because not in the running state";

}  // namespace

PSTNEvent::EventType PSTNChannelOpNetIfImpl::getChannelOpEventType(ChannelOpType type) {
  switch (type) {
    case QUIESCE:
      return PSTNEvent::eQUIESCE_CHANNEL;
    case PUT_OUT_OF_SERVICE:
      return PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE;
    case PUT_IN_SERVICE:
      return PSTNEvent::ePUT_CHANNEL_IN_SERVICE;
  }
  return PSTNEvent::eINVALID;
}

bool PSTNChannelOpNetIfImpl::channelOp(ChannelOpType type, ChannelMatch* selector, OpStatusWithErrorCallback* callback) {
  TraceScope trace(channelOpLogger(), "PSTNChannelOpNetIfImpl::channelOp");
  auto* op = new ChannelOp(type, selector, callback);
  if (getTaskState() != Task::RUNNING_STATE) {
    op->notifyFailure(kNotRunning);
    delete op;
    return false;
  }
  return channelOpEnqueue(new ChannelOp_MO(*this, op), "PSTNChannelOpNetIfImpl::channelOp");
}

PSTNChannelOpNetIfImpl::ChannelOp_MO::~ChannelOp_MO() {
  // Still set only when call() never ran, since call() releases it.
  if (m_pOp) m_pOp->notifyFailure(kNotRunning);
}

int PSTNChannelOpNetIfImpl::ChannelOp_MO::call() {
  m_netIf.channelOp_i(m_pOp.release());
  return MOCALL_SUCCESS;
}

void PSTNChannelOpNetIfImpl::channelOp_i(ChannelOp* op) {
  TraceScope trace(channelOpLogger(), "PSTNChannelOpNetIfImpl::channelOp_i");
  // Takes the first count before anything else, so that the early return frees the operation and a
  // channel that drops its event at once does not.
  const CountedObjPtr<ChannelOp, ReferenceCount> self(op);
  channelOpFindChannels(op->getSelector(), op->getChannels());
  if (op->getChannels().empty()) {
    QUORVEL_WARN(channelOpLogger(), "PSTN channel operation. No channel matches");
    op->notifyFailure("No channel matches");
    return;
  }
  op->initiateChannelOp(self);
}

void PSTNChannelOpNetIfImpl::ChannelOp::initiateChannelOp(const CountedObjPtr<ChannelOp, ReferenceCount>& self) {
  TraceScope trace(channelOpLogger(), "PSTNChannelOpNetIfImpl::ChannelOp::initiateChannelOp");
  const ChannelVector channels = std::move(m_channels);
  m_channels.clear();
  // Fixed before the first event goes out, because a channel may answer from inside processEvent:
  // with three selected and the first answering at once, 1 < 3 keeps the operation open although
  // the hash holds a single entry.
  m_uiNumSelected = static_cast<std::uint32_t>(channels.size());
  const PSTNEvent::EventType eventType = getChannelOpEventType(m_type);
  for (const ChannelPtr& channel : channels) {
    const std::string name = channel->getName();
    // The entry has to exist before the event is sent, or an immediate completion would find no
    // channel of that name.
    m_channelDataHash[name] = ChannelData();
    if (eventType == PSTNEvent::eINVALID) continue;
    const ChannelOpEvent event(eventType, ChannelOpCallbackPtr(self));
    if (channel->processEvent(event)) continue;
    // Refused: it will never report, so its part fails here, unless it
    // reported before refusing.
    QUORVEL_ERROR(channelOpLogger(), "channel " << name << " refused the " << getChannelOpTypeString(m_type)
                                                << " pstn channel operation event");
    if (!m_channelDataHash[name].m_bSuccess.valid()) completion(name.c_str(), false);
  }
}

void PSTNChannelOpNetIfImpl::ChannelOp::completion(const char* channelName, bool success) {
  TraceScope trace(channelOpLogger(), kCompletionScope);
  const auto chIter = m_channelDataHash.find(channelName != nullptr ? channelName : "");
  if (chIter == m_channelDataHash.end()) {
    Assertion::report("chIter != m_channelDataHash.end()", channelOpLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // A channel counts once; a second answer would bring the count to the total while another
  // channel is still pending.
  if (chIter->second.m_bSuccess.valid()) {
    Assertion::report("! chIter->second.m_bSuccess.valid()", channelOpLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  chIter->second.m_bSuccess = success;
  if (!success) {
    QUORVEL_ERROR(channelOpLogger(),
                  getChannelOpTypeString(m_type) << " pstn channel operation failed on channel " << channelName);
    ++m_uiNumFailed;
  }
  ++m_uiNumCompleted;
  if (m_uiNumCompleted > m_channelDataHash.size()) {
    Assertion::report("m_uiNumCompleted <= m_channelDataHash.size()", channelOpLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (m_uiNumCompleted < m_uiNumSelected) {
    QUORVEL_DEBUG(channelOpLogger(), kCompletionScope << " : Still missing channel results");
    return;
  }
  QUORVEL_DEBUG(channelOpLogger(), kCompletionScope << " : all channels done");
  // One failure is enough to fail the whole operation: two failures among five channels give
  // "operation failed on 2 channel(s)".
  if (m_uiNumFailed == 0) {
    QUORVEL_DEBUG(channelOpLogger(), kCompletionScope << " : operation is succesful");
    notifySuccess();
    return;
  }
  std::ostringstream text;
  text << "operation failed on " << m_uiNumFailed << " channel(s)";
  QUORVEL_DEBUG(channelOpLogger(), kCompletionScope << " : " << text.str());
  notifyFailure(text.str());
}

void PSTNChannelOpNetIfImpl::ChannelOp::notifySuccess() {
  // The callback is reset after use, so the requester hears at most one result, whichever of the
  // two notify methods comes first.
  if (!m_pCallback) return;
  m_pCallback->opSuccess();
  m_pCallback.reset();
}

void PSTNChannelOpNetIfImpl::ChannelOp::notifyFailure(const std::string& text) {
  if (!m_pCallback) return;
  m_pCallback->opFailure(ErrorStringImpl(text));
  m_pCallback.reset();
}

}  // namespace Quorvel
