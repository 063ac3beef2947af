// A media call: everything one call identifier has on the KeyTrunk board,
// its endpoints (one per endpoint proxy) and the media object they share.
// The engine's media-call pool lends it out; every event for the call
// passes through it. Only the engine task's thread touches it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MediaEndpointSpec>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSHandle>

#include "KTEndpoint.h"
#include "KTMediaEvent.h"
#include "KTMediaObject.h"
#include "KTUnmadeEndpoints.h"

namespace Quorvel {

class KTMediaEngineImpl;
class KTProxyEvent;

class KTMediaCall : public ObjectWithLogger<LoggingIdLogger>, public EventProcessor<KTMediaEvent> {
public:
  KTMediaCall();
  ~KTMediaCall() override;

  // Readies the media call for a call identifier under a new media id.
  bool configure(TSHandle<ROConfiguration> config, const char* callId, KTMediaEngineImpl* engine);
  void setCallId(const char* callId);
  // Makes the proxy's endpoint, which owns the endpoint spec from the call on. When
  // it cannot be made, the proxy's requests are answered as failed through
  // the callback until the proxy is released.
  bool newEndpoint(unsigned int proxyId, unsigned int endpointId, const KTUnmadeEndpoints::CallbackPtr& callback,
                   MediaEndpointSpec* spec, const char* boardIpAddress);
  void deleteEndpoint(unsigned int proxyId);
  bool processEvent(const KTMediaEvent& event) override;
  bool killEveryone();

  const std::string& getCallId() const { return m_strCallId; }
  std::uint32_t getMediaId() const { return m_uiMediaId; }
  // Neither an endpoint, nor a media object, nor a proxy left to answer.
  bool isEmpty() const { return m_endpointHash.empty() && m_pMediaObject.isNull() && m_unmadeEndpoints.empty(); }
  std::size_t getNumEndpoints() const { return m_endpointHash.size(); }
  const CountedObjPtr<KTMediaObject, ReferenceCount>& getMediaObject() const { return m_pMediaObject; }

  QUORVEL_STATIC_MEM_ACCOUNT("KTMediaCall")

private:
  using EndpointPtr = CountedObjPtr<KTEndpoint, ReferenceCount>;

  bool processProxyEvent(const KTProxyEvent& event);
  bool failEndpoint(unsigned int proxyId, const KTUnmadeEndpoints::CallbackPtr& callback);
  bool processNonProxyEvent(const KTMediaEvent& event);

  std::string m_strCallId;
  std::unordered_map<unsigned int, EndpointPtr> m_endpointHash;
  CountedObjPtr<KTMediaObject, ReferenceCount> m_pMediaObject;
  std::uint32_t m_uiMediaId = 0;
  KTMediaEngineImpl* m_pEngine = nullptr;
  TSHandle<ROConfiguration> m_config;
  bool m_bValid = false;
  KTUnmadeEndpoints m_unmadeEndpoints;
};

}  // namespace Quorvel
