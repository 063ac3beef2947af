// The SIP side of one call leg, owned by its machine: it owns the leg's
// media. Only what the machines' base and the media need so far.
#pragma once

#include <quorvel/CallLogger>

#include "VoipMedia.h"

namespace Quorvel {

class SipLeg {
public:
  explicit SipLeg(VoipEndpointFactory& factory) : m_media(factory) {}
  virtual ~SipLeg() = default;
  SipLeg(const SipLeg&) = delete;
  SipLeg& operator=(const SipLeg&) = delete;

  VoipMedia& getMedia() { return m_media; }
  // The leg's own per-call logging.
  void callStart(const char* callId) {
    m_logger.callStart(callId);
    m_logger.cacheLogLevel();
  }
  void callEnd() { m_logger.callEnd(); }

private:
  CallLogger m_logger{"quorvel.voip.SipLeg"};
  VoipMedia m_media;
};

}  // namespace Quorvel
