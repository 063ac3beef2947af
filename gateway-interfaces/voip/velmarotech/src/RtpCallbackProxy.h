// The callback the plug-in hands the media engine for one endpoint of a
// leg: every report becomes a media event of the endpoint's stream, posted
// to the call thread for the leg's machine. Its destruction posts the
// release of its hold on the machine.
#pragma once

#include <quorvel/AceCleanupLogger>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>
#include <quorvel/TraceScope>

#include "VoipCallLeg.h"
#include "VoipEvent.h"

namespace Quorvel {

class SipCallTask;

// "quorvel.voip.KvVoipGatewayNetIf", the plug-in's class logger.
const Logger& rtpCallbackProxyLogger();

// SM is the type of the machine that receives the events. The base class depends on it, which is
// why inherited members are reached through this->.
template <class SM>
class RtpCallbackProxy : public MediaEndpointCallback, public TaskObjectProxy<SM> {
public:
  // The stream index is fixed here and stamped on each event, so a machine with several streams
  // can tell which one a report concerns. The call task and the generator are held by reference
  // and must outlive the proxy, since the destructor still uses both.
  RtpCallbackProxy(SipCallTask& calls, IDGenerator& generator, ActivationQueue& queue,
                   TaskObjectContainer<SM>& container, unsigned streamIndex)
      : TaskObjectProxy<SM>(generator, queue, container),
        m_calls(calls),
        m_generator(generator),
        m_uiStreamIndex(streamIndex) {
    QUORVEL_TRACE(rtpCallbackProxyLogger(), "RtpCallbackProxy::RtpCallbackProxy");
  }
  ~RtpCallbackProxy() override {
    QUORVEL_TRACE(rtpCallbackProxyLogger(), "RtpCallbackProxy::~RtpCallbackProxy");
    // The release carries the container, the identifier and the generator rather than the proxy,
    // which no longer exists once the call thread gets to it.
    this->enqueue(new ReleaseSameThread_MO<TaskObjectContainer<SM>>(m_calls, this->getObjContainer(), this->getID(),
                                                                    m_generator),
                  "");
  }

  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override {
    return post(new VoipSetCapacityMediaEvent(m_uiStreamIndex, direction, capacity), "RtpCallbackProxy::setCapacity");
  }
  // A refusal travels as the same event type as a grant, with a null capacity. Whoever handles
  // that event must test the pointer before using it.
  bool getCapacityFailure(MediaEndpoint::Direction direction) override {
    TraceScope trace(rtpCallbackProxyLogger(), "RtpCallbackProxy::getCapacityFailure");
    QUORVEL_WARN(rtpCallbackProxyLogger(), "Capacity not available.");
    return post(new VoipSetCapacityMediaEvent(m_uiStreamIndex, direction, nullptr),
                "RtpCallbackProxy::getCapacityFailure");
  }
  // The three status reports share one event class and differ only in the operation tag, here
  // eCONFIG; direction and status pass through unchanged.
  bool configureStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return post(new VoipOpStatusMediaEvent(m_uiStreamIndex, direction, VoipOpStatusMediaEvent::eCONFIG, status),
                "RtpCallbackProxy::configureStatus");
  }
  bool startStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return post(new VoipOpStatusMediaEvent(m_uiStreamIndex, direction, VoipOpStatusMediaEvent::eSTART, status),
                "RtpCallbackProxy::startStatus");
  }
  bool stopStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return post(new VoipOpStatusMediaEvent(m_uiStreamIndex, direction, VoipOpStatusMediaEvent::eSTOP, status),
                "RtpCallbackProxy::stopStatus");
  }
  bool notifyEvent(MediaNotificationEvent* notification) override {
    return post(new VoipNotificationMediaEvent(m_uiStreamIndex, notification), "RtpCallbackProxy::notifyEvent");
  }

  QUORVEL_STATIC_MEM_ACCOUNT("RtpCallbackProxy")

private:
  // The common path of the reports above: wraps the event in a method object bound to the machine
  // and queues it, so the engine's thread does not run the machine itself. The engine gets back
  // the result of enqueue, and the text names both the trace scope and the queued object.
  bool post(VoipEvent* event, const char* text) {
    TraceScope trace(rtpCallbackProxyLogger(), text);
    return this->enqueue(new Media_MO(this->getProxyData(), event), text);
  }

  // Media_MO: the machine takes the event, or nothing when it is gone.
  class Media_MO : public VoipEvent_MO<SM> {
  public:
    Media_MO(const TaskObjectProxyData<SM>& proxyData, VoipEvent* event)
        : VoipEvent_MO<SM>(proxyData, event, rtpCallbackProxyLogger(), nullptr) {}
    QUORVEL_STATIC_MEM_ACCOUNT("Media_MO<SMType>")
  };

  // Needed again only when the destructor builds the release.
  SipCallTask& m_calls;
  IDGenerator& m_generator;
  unsigned m_uiStreamIndex;
};

}  // namespace Quorvel
