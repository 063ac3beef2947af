// The endpoint that the KeyTrunk engine hands to the media framework: it
// does no media work itself. Each operation becomes an event in a request
// on the engine task's queue; there the media call of the proxy's id hands
// it to the real endpoint, which answers through the endpoint's callback.
// The acquire request (posted at construction) and the release request
// (posted at destruction) frame the proxy's requests on the one queue.
#pragma once

#include <memory>
#include <string>

#include <ace/Method_Request.h>

#include <quorvel/CTBusPeerData>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>

#include "KTMediaCall.h"
#include "KTMediaEvent.h"

namespace Quorvel {

class KTMediaEngineImpl;

class KTEndpointProxy : public MediaEngineEndpoint<CTBusPeerData>,
                        private MediaEngineEndpointImpl,
                        public TaskObjectProxy<KTMediaCall>,
                        private ObjectWithLogger<LoggingIdLogger> {
public:
  KTEndpointProxy(KTMediaEngineImpl& engine, IDGenerator& ids, ActivationQueue& engineQueue,
                  TaskObjectContainer<KTMediaCall>& pool, const char* callId, unsigned int endpointId,
                  MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec, const char* name);
  ~KTEndpointProxy() override;

  using MediaEngineEndpointImpl::getEptId;
  using MediaEngineEndpointImpl::getEptSpec;
  using MediaEngineEndpointNoT::start;
  bool getCapacity(Direction direction) override;
  bool configure(Direction direction, MediaEndpointConfig* config) override;
  using MediaEngineEndpointNoT::configure;
  bool start(Direction direction, const MediaCallData& callData) override;
  bool stop(Direction direction) override;
  bool sendPeerData(Direction direction, const CTBusPeerData& peerData) override;

  QUORVEL_STATIC_MEM_ACCOUNT("KTEndpointProxy")

private:
  bool post(KTMediaEvent* event, const char* name);

  KTMediaEngineImpl& m_engine;
};

// Runs a proxy's event on its media call; an event for a proxy whose
// endpoint could not be made is answered as failed.
class KT_MediaEngine_MO : public TaskObjectProxy<KTMediaCall>::MethodObject {
public:
  KT_MediaEngine_MO(KTMediaEngineImpl& engine, const TaskObjectProxyData<KTMediaCall>& proxyData, KTMediaEvent* event)
      : MethodObject(proxyData), m_engine(engine), m_pEvent(event) {}
  int call() override;
  QUORVEL_STATIC_MEM_ACCOUNT("KT_MediaEngine_MO")

protected:
  MOCallStatus call_i(const TaskObjectProxy<KTMediaCall>::ObjPtr& object) override;

private:
  KTMediaEngineImpl& m_engine;
  std::unique_ptr<KTMediaEvent> m_pEvent;
};

}  // namespace Quorvel
