// A media call: everything one call identifier has on the KeyTrunk board,
// its endpoints (one per endpoint proxy), each with a media object of its
// own, and the media id they share. The engine's media-call pool lends it
// out; every event for the call passes through it, to the endpoint whose
// board object the event names. Only the engine task's thread touches it.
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
  // Neither an endpoint (nor its media object), nor a proxy left to answer.
  bool isEmpty() const { return m_endpointHash.empty() && m_unmadeEndpoints.empty(); }
  std::size_t getNumEndpoints() const { return m_endpointHash.size(); }
  // The media object of the proxy's endpoint, null when it has none.
  CountedObjPtr<KTMediaObject, ReferenceCount> getMediaObject(unsigned int proxyId) const;

  QUORVEL_STATIC_MEM_ACCOUNT("KTMediaCall")

private:
  using EndpointPtr = CountedObjPtr<KTEndpoint, ReferenceCount>;
  using MediaPtr = CountedObjPtr<KTMediaObject, ReferenceCount>;
  struct Member {
    EndpointPtr endpoint;
    MediaPtr media;
  };
  using Members = std::unordered_map<unsigned int, Member>;

  bool processProxyEvent(const KTProxyEvent& event);
  bool failEndpoint(unsigned int proxyId, const KTUnmadeEndpoints::CallbackPtr& callback);
  bool processNonProxyEvent(const KTMediaEvent& event);
  // Kills the endpoint, then its media object; false when the endpoint
  // did not reach its final state.
  bool kill(Member& member);
  // Hands a board event to the members it names (the one whose media port
  // or RTP connection it came from), or to every member when it names none.
  template <typename Deliver>
  void deliver(const KTMediaEvent& event, Deliver&& toMember);

  std::string m_strCallId;
  Members m_endpointHash;
  std::uint32_t m_uiMediaId = 0;
  KTMediaEngineImpl* m_pEngine = nullptr;
  TSHandle<ROConfiguration> m_config;
  bool m_bValid = false;
  KTUnmadeEndpoints m_unmadeEndpoints;
};

}  // namespace Quorvel
