/*
 * Turns playback and record requests into events that are allocated here and queued, so the result
 * tells whether the event was queued and not how the streaming went. Playback maps to the TX
 * direction and recording to RX.
 */
#include <quorvel/InMemoryMediaDeviceProxy>

#include <quorvel/AceCleanupLogger>
#include <quorvel/InMemoryMediaEvent>

#include "TryNew.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(inMemoryProxyLogger, "quorvel.media.InMemoryProxy")

bool InMemoryMediaDeviceProxy::post(InMemoryMediaEvent* event, OpStatusCallback* status, const char* name) {
  // A null event means the allocation failed, so nothing has taken over the status callback and it
  // is freed here. Otherwise the event was built with it, and deleting it here too would free it
  // twice.
  if (event == nullptr) {
    delete status;
    return false;
  }
  return enqueueEvent_MO(event, name);
}

bool InMemoryMediaDeviceProxy::startPlayback(const AudioCallbackPtr& audio, OpStatusCallback* status) {
  return post(tryNew<InMemoryStartStreamingEvent>(MediaEndpoint::TX_DIRECTION, status, audio), status,
              "InMemoryMediaDeviceProxy::startPlayback");
}

bool InMemoryMediaDeviceProxy::startRecord(const AudioCallbackPtr& audio, OpStatusCallback* status) {
  return post(tryNew<InMemoryStartStreamingEvent>(MediaEndpoint::RX_DIRECTION, status, audio), status,
              "InMemoryMediaDeviceProxy::startRecord");
}

bool InMemoryMediaDeviceProxy::stopPlayback(OpStatusCallback* status) {
  return post(tryNew<InMemoryStopStreamingEvent>(MediaEndpoint::TX_DIRECTION, status), status,
              "InMemoryMediaDeviceProxy::stopPlayback");
}

bool InMemoryMediaDeviceProxy::stopRecord(OpStatusCallback* status) {
  return post(tryNew<InMemoryStopStreamingEvent>(MediaEndpoint::RX_DIRECTION, status), status,
              "InMemoryMediaDeviceProxy::stopRecord");
}

}  // namespace Quorvel
