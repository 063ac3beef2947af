/*
 * Connects an engine to the media engine task of the process: getEndpoint passes the request on
 * together with the engine itself.
 */
#include <quorvel/MediaEngineGetEndpointImpl>

#include <quorvel/AceCleanupLogger>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/MediaEngineTask>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(engineImplLogger, "quorvel.media.MediaEngineImpl")

MediaEngineGetEndpointImpl::MediaEngineGetEndpointImpl() : MediaEngineGetEndpointImpl(engineImplLogger()) {}

MediaEngineGetEndpointImpl::MediaEngineGetEndpointImpl(const Logger& logger)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(logger)) {
  const TraceScope trace(getLogger(), "MediaEngineGetEndpointImpl ctor");
}

MediaEngineGetEndpointImpl::~MediaEngineGetEndpointImpl() {
  const TraceScope trace(getLogger(), "MediaEngineGetEndpointImpl dtor");
}

MediaEndpoint* MediaEngineGetEndpointImpl::getEndpoint(MediaEndpointCallback* callback, const char* name,
                                                       const char* id, MediaEndpointSpec* spec) {
  // The task later asks this same engine for the real endpoint. It also takes over callback and
  // spec, and frees them when it refuses the request.
  return MediaEngineImplNoT::getMediaEngineTask().getEndpoint(this, callback, name, id, spec);
}

}  // namespace Quorvel
