// The events that an endpoint proxy sends to its endpoint: each names the
// endpoint by the proxy's id within its media call, and carries what the
// request needs (the peer's CT-bus slot, a direction's configuration or the
// media call's description).
#pragma once

#include <memory>

#include <quorvel/CTBusPeerData>
#include <quorvel/CloneableObjPtr>
#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/StaticMemAllocator>

#include "KTMediaEvent.h"

namespace Quorvel {

class KTProxyEvent : public KTMediaEvent {
public:
  KTProxyEvent(KTEventType::Type type, MediaEndpoint::Direction direction, unsigned int proxyId)
      : KTMediaEvent(type, direction), m_uiProxyId(proxyId) {}
  KTProxyEvent* clone() const override { return new KTProxyEvent(*this); }
  unsigned int getProxyId() const { return m_uiProxyId; }
  std::ostream& write(std::ostream& os) const override;

private:
  unsigned int m_uiProxyId;
};

class KTPeerDataEvent : public KTProxyEvent {
public:
  // Keeps a clone of the caller's peer data.
  KTPeerDataEvent(KTEventType::Type type, MediaEndpoint::Direction direction, const CTBusPeerData& peerData,
                  unsigned int proxyId)
      : KTProxyEvent(type, direction, proxyId), m_pPeerData(peerData) {}
  KTPeerDataEvent* clone() const override { return new KTPeerDataEvent(*this); }
  const CTBusPeerData* getPeerData() const { return m_pPeerData.get(); }

private:
  CloneableObjPtr<CTBusPeerData> m_pPeerData;
};

class KTConfigureEvent : public KTProxyEvent {
public:
  // Takes the configuration over (it may be null).
  KTConfigureEvent(KTEventType::Type type, MediaEndpoint::Direction direction, MediaEndpointConfig* config,
                   unsigned int proxyId)
      : KTProxyEvent(type, direction, proxyId), m_pConfig(config) {}
  KTConfigureEvent(const KTConfigureEvent& other)
      : KTProxyEvent(other), m_pConfig(other.m_pConfig ? new MediaEndpointConfig(*other.m_pConfig) : nullptr) {}
  KTConfigureEvent* clone() const override { return new KTConfigureEvent(*this); }
  const MediaEndpointConfig* getConfig() const { return m_pConfig.get(); }
  // The caller owns what it takes; the event keeps none afterwards.
  MediaEndpointConfig* takeConfig() const { return m_pConfig.release(); }

private:
  // The endpoint takes the configuration out of a const event.
  mutable std::unique_ptr<MediaEndpointConfig> m_pConfig;
};

class KTMediaCallDataEvent : public KTProxyEvent {
public:
  KTMediaCallDataEvent(KTEventType::Type type, MediaEndpoint::Direction direction, const MediaCallData& data,
                       unsigned int proxyId)
      : KTProxyEvent(type, direction, proxyId), m_mediaCallData(data) {}
  KTMediaCallDataEvent* clone() const override { return new KTMediaCallDataEvent(*this); }
  const MediaCallData& getMediaCallData() const { return m_mediaCallData; }
  QUORVEL_STATIC_MEM_ACCOUNT("KTMediaCallDataEvent")

private:
  MediaCallData m_mediaCallData;
};

}  // namespace Quorvel
