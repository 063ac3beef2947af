// How another task reaches a PSTN channel: each call becomes a method
// request on the network-interface task, which finds the channel by the
// proxy's identifier; a request for a released identifier does nothing.
#pragma once

#include <memory>
#include <vector>

#include <quorvel/Logger>
#include <quorvel/Parameter>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>

#include "PSTNEvent.h"
#include "PSTNTaskChannel.h"

namespace Quorvel {

class PSTNTaskChannelProxy : public TaskObjectProxy<PSTNTaskChannel> {
public:
  class MOBase;
  class Event_MO;

  PSTNTaskChannelProxy(IDGenerator& generator, ActivationQueue& queue, TaskObjectContainer<PSTNTaskChannel>& container)
      : TaskObjectProxy<PSTNTaskChannel>(generator, queue, container) {}

  // Takes the event and queues it for the channel; `name` serves the
  // queue's log text. A refused post frees the event.
  virtual bool enqueueEvent(PSTNEvent* event, const char* name);

protected:
  // A PSTN leg has no INFO message: the one WARN line of the leg `who`.
  static void warnInfoIgnored(const Logger& logger, const char* who, const std::vector<Parameter>& parameters);
};

class PSTNTaskChannelProxy::MOBase : public TaskObjectProxy<PSTNTaskChannel>::MethodObject {
public:
  using TaskObjectProxy<PSTNTaskChannel>::MethodObject::MethodObject;
};

// The channel processes the event: success when it accepted it.
class PSTNTaskChannelProxy::Event_MO : public MOBase {
public:
  Event_MO(const TaskObjectProxyData<PSTNTaskChannel>& proxyData, PSTNEvent* event) : MOBase(proxyData), m_pEvent(event) {}

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNTaskChannelProxy::Event_MO")

protected:
  MOCallStatus call_i(const ObjPtr& channel) override {
    return channel->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  std::unique_ptr<PSTNEvent> m_pEvent;
};

}  // namespace Quorvel
