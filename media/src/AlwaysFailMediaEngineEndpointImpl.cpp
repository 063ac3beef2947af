/*
 * Answers each request at once with a failure reported through the callback and does no media
 * work. The returned bool is whatever the callback returns, not the outcome of the operation.
 */
#include <quorvel/AlwaysFailMediaEngineEndpointImpl>

#include <quorvel/MediaEndpointConfig>

namespace Quorvel {

bool AlwaysFailMediaEngineEndpointImpl::getCapacity(Direction direction) {
  return m_pCallback->getCapacityFailure(direction);
}

bool AlwaysFailMediaEngineEndpointImpl::configure(Direction direction, MediaEndpointConfig* config) {
  // The config belongs to this call, so it is freed although nothing reads it.
  delete config;
  return m_pCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
}

bool AlwaysFailMediaEngineEndpointImpl::start(Direction direction) {
  return m_pCallback->startStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
}

bool AlwaysFailMediaEngineEndpointImpl::stop(Direction direction) {
  return m_pCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
}

}  // namespace Quorvel
