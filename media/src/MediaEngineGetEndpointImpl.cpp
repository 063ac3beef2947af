#include <quorvel/MediaEngineGetEndpointImpl>

#include <quorvel/AceCleanupLogger>
#include <quorvel/MediaEndpointSpec>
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

// The media engine task that owns the media calls is not in this library
// yet: every request meets it as it is before its first start, refused
// with the callback and the endpoint description freed.
MediaEndpoint* MediaEngineGetEndpointImpl::getEndpoint(MediaEndpointCallback* callback, const char*, const char*,
                                                       MediaEndpointSpec* spec) {
  QUORVEL_ERROR(getLogger(), "MediaEngineTask::getEndpoint"
                                 << " : Not accepting work because the MediaEngineTask is not started");
  delete spec;
  delete callback;
  return nullptr;
}

}  // namespace Quorvel
