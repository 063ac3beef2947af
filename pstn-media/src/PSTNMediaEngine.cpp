/*
 * Passes the calls of the PSTN media engine on to the implementation object that it owns, and
 * exports LoadMethod, which makes and configures an engine for a caller that loads this library.
 * The caller gets the engine through out only once configure has succeeded; otherwise out stays
 * null.
 */
#include "PSTNMediaEngine.h"

#include <cstdint>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Exception>

#include "PSTNMediaEngineImpl.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(pstnEngineDllLogger, "quorvel.media.PSTNMediaEngineDLL")

PSTNMediaEngine::PSTNMediaEngine() : m_pImpl(new PSTNMediaEngineImpl) {}

// Defined here, where PSTNMediaEngineImpl is a complete type, because the unique_ptr must be able
// to delete it.
PSTNMediaEngine::~PSTNMediaEngine() = default;

bool PSTNMediaEngine::configure(const TSHandle<ROConfiguration>& config) { return m_pImpl->configure(config); }

MediaEndpoint* PSTNMediaEngine::getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                                            MediaEndpointSpec* spec) {
  return m_pImpl->getEndpoint(callback, name, id, spec);
}

bool PSTNMediaEngine::start() { return m_pImpl->start(); }
bool PSTNMediaEngine::kill() { return m_pImpl->kill(); }
bool PSTNMediaEngine::stop() { return m_pImpl->stop(); }
bool PSTNMediaEngine::waitUntilDone() { return m_pImpl->waitUntilDone(); }

void PSTNMediaEngine::setMediaDeviceFactory(const CountedObjPtr<MediaDeviceFactory, TSReferenceCount>& factory) {
  m_pImpl->setMediaDeviceFactory(factory);
}

void PSTNMediaEngine::setToneDetectorFactory(const CountedObjPtr<ToneDetectorFactory, TSReferenceCount>& factory) {
  m_pImpl->setToneDetectorFactory(factory);
}

}  // namespace Quorvel

// The result is 0 in every case: the caller tells success by the engine.
extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::MediaEngine** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  using namespace Quorvel;
  *out = nullptr;
  // Declared outside the try block so that both failures, a false from configure and a caught
  // Exception, reach the delete below. It is still null if the constructor threw, and deleting
  // null does nothing.
  PSTNMediaEngine* engine = nullptr;
  try {
    engine = new PSTNMediaEngine;
    if (engine->configure(config)) {
      *out = engine;
      return 0;
    }
    QUORVEL_ERROR(pstnEngineDllLogger(), "failed to configure PSTNMediaEngine");
  } catch (const Exception& exception) {
    QUORVEL_ERROR(pstnEngineDllLogger(), exception);
  }
  delete engine;
  return 0;
}
