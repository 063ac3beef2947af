/*
 * Plays the engine's side of the media handshake with no media behind it. The engine hands out
 * endpoints, and each endpoint reports through the callback it owns before the request returns, so
 * a caller must be ready for the status while still inside its own call. What the callback returns
 * becomes the result of the request. Endpoints keep no record of earlier requests, so no order
 * among them is checked.
 */
#include "PSTNDummyMediaEngine.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/MediaEndpointConfig>

QUORVEL_FILE_LOGGER(dummyEngineLogger, "quorvel.pstn.DummyMediaEngine")

namespace Quorvel {

// A null name becomes an empty text, so the base class is never given a null pointer.
PSTNDummyMediaEngine::Endpoint::Endpoint(MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec,
                                         const char* name, const TSHandle<ROConfiguration>& config)
    : MediaEngineEndpointImpl(spec, name != nullptr ? name : ""), m_pCallback(callback), m_hConfig(config) {}

bool PSTNDummyMediaEngine::Endpoint::getCapacity(Direction) {
  Assertion::report("Not implemented : PSTNDummyMediaEngine::EndpointgetCapacity", dummyEngineLogger(), QUORVEL_FILE,
                    __LINE__);
  return false;
}

bool PSTNDummyMediaEngine::Endpoint::configure(Direction direction, MediaEndpointConfig* config) {
  QUORVEL_TRACE(dummyEngineLogger(), "Endpoint::configure");
  // Ownership of the configuration comes with the call; nothing in it is read, and a null one does
  // no harm.
  delete config;
  m_pCallback->sendPeerData(direction, new DummyPeerData);
  return m_pCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_OK);
}

bool PSTNDummyMediaEngine::Endpoint::start(Direction direction) {
  QUORVEL_TRACE(dummyEngineLogger(), "Endpoint::start");
  return m_pCallback->startStatus(direction, MediaEndpointCallback::EPT_OP_OK);
}

bool PSTNDummyMediaEngine::Endpoint::stop(Direction direction) {
  QUORVEL_TRACE(dummyEngineLogger(), "Endpoint::stop");
  return m_pCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
}

bool PSTNDummyMediaEngine::Endpoint::sendPeerData(Direction, const DummyPeerData&) {
  QUORVEL_TRACE(dummyEngineLogger(), "Endpoint::sendPeerData");
  return true;
}

// Delegates to the other constructor, so both ways of making the engine share one set-up.
PSTNDummyMediaEngine::PSTNDummyMediaEngine() : PSTNDummyMediaEngine(GlobalConfig::getInstance()) {}

PSTNDummyMediaEngine::PSTNDummyMediaEngine(const TSHandle<ROConfiguration>& config)
    : MediaEngineImpl<DummyPeerData>(dummyEngineLogger(), config) {
  QUORVEL_TRACE(dummyEngineLogger(), "PSTNDummyMediaEngine ctor");
}

MediaEngineEndpointNoT* PSTNDummyMediaEngine::newEngineEndpoint(const char*, unsigned int,
                                                                MediaEngineEndpointCallback* callback,
                                                                MediaEndpointSpec* spec, const char* name) {
  QUORVEL_TRACE(dummyEngineLogger(), "PSTNDummyMediaEngine::newEngineEndpoint");
  // The endpoint shares the engine's configuration handle.
  return new Endpoint(callback, spec, name, m_hConfig);
}

}  // namespace Quorvel
