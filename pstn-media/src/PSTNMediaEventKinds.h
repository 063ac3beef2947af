// How the endpoint machines tell the events they receive apart.
#pragma once

#include <quorvel/CloneableEvent>
#include <quorvel/InMemoryMediaEvent>
#include <quorvel/MediaEvent>
#include <quorvel/OpStatusCallbackProxy>

#include <quorvel/BasicEventEvt>

namespace Quorvel::PSTNMediaEventKinds {

// The direction of an event that has one. Media events and in-memory
// requests reach it also through bases they inherit privately, where a
// cross-cast to the direction interface fails: their own kinds are asked
// first.
inline bool getDirection(const CloneableEvent& event, MediaEndpoint::Direction& out_direction) {
  if (const auto* mediaEvent = dynamic_cast<const MediaEvent*>(&event)) {
    out_direction = mediaEvent->getDirection();
    return true;
  }
  if (const auto* inMemoryEvent = dynamic_cast<const InMemoryMediaEvent*>(&event)) {
    out_direction = inMemoryEvent->getDirection();
    return true;
  }
  if (const auto* withDirection = dynamic_cast<const EventWithMediaDirection*>(&event)) {
    out_direction = withDirection->getDirection();
    return true;
  }
  return false;
}

inline const MediaEvent* asMediaEvent(const CloneableEvent& event) { return dynamic_cast<const MediaEvent*>(&event); }

inline bool isMediaEvent(const CloneableEvent& event, MediaEvent::Type type) {
  const MediaEvent* mediaEvent = asMediaEvent(event);
  return mediaEvent != nullptr && mediaEvent->getType() == type;
}

inline bool isInMemoryEvent(const CloneableEvent& event) {
  return dynamic_cast<const InMemoryMediaEvent*>(&event) != nullptr;
}

inline bool isInMemoryEvent(const CloneableEvent& event, InMemoryMediaEvent::Type type) {
  const auto* inMemoryEvent = dynamic_cast<const InMemoryMediaEvent*>(&event);
  return inMemoryEvent != nullptr && inMemoryEvent->getType() == type;
}

// Takes the status callback of an in-memory streaming request (a start or
// a stop); false for any other event.
inline bool takeStreamingStatusCallback(const CloneableEvent& event, InMemoryStartStopEventImpl::StatusPtr& out) {
  if (const auto* start = dynamic_cast<const InMemoryStartStreamingEvent*>(&event)) {
    out = start->getOpStatusCallback();
    return true;
  }
  if (const auto* stop = dynamic_cast<const InMemoryStopStreamingEvent*>(&event)) {
    out = stop->getOpStatusCallback();
    return true;
  }
  return false;
}

// The answer of an in-memory device to an operation the machine started.
inline const OpStatusCallbackProxy::Event* asOpStatus(const CloneableEvent& event) {
  return dynamic_cast<const OpStatusCallbackProxy::Event*>(&event);
}

inline bool isBasicEvent(const CloneableEvent& event, BasicEvent::Type type) {
  const auto* basicEvent = dynamic_cast<const BasicEvent::Evt*>(&event);
  return basicEvent != nullptr && basicEvent->getType() == type;
}

// The engine's release of the endpoint.
inline bool isStopOrKill(const CloneableEvent& event) {
  return isBasicEvent(event, BasicEvent::eSTOP) || isBasicEvent(event, BasicEvent::eKILL);
}

}  // namespace Quorvel::PSTNMediaEventKinds
