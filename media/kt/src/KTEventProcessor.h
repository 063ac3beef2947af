// How board threads hand an event for a media id to the engine task: the
// event goes with the media id onto the engine's queue, and the engine's
// thread finds the media call by media id and gives it the event. An event
// for a media id that no active call holds is dropped.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Method_Request.h>

#include <quorvel/ActivationQueue>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "KTCallContainer.h"
#include "KTMediaEvent.h"

namespace Quorvel {

class KTEventProcessor {
public:
  virtual ~KTEventProcessor() = default;
  // Takes the event over; true when it was queued.
  virtual bool processEvent(KTMediaEvent* event, unsigned int mediaId) = 0;
};

class KTMediaCall_MO : public ACE_Method_Request {
public:
  KTMediaCall_MO(KTCallContainer& container, KTMediaEvent* event, unsigned int mediaId)
      : m_container(container), m_pEvent(event), m_uiMediaId(mediaId) {}
  int call() override;
  QUORVEL_STATIC_MEM_ACCOUNT("KTMediaCall_MO")

private:
  KTCallContainer& m_container;
  std::unique_ptr<KTMediaEvent> m_pEvent;
  unsigned int m_uiMediaId;
};

class KTEventProcessorProxy : public KTEventProcessor, private ObjectWithLogger<LoggingIdLogger> {
public:
  KTEventProcessorProxy(ActivationQueue& engineQueue, KTCallContainer& container);
  bool processEvent(KTMediaEvent* event, unsigned int mediaId) override;
  QUORVEL_STATIC_MEM_ACCOUNT("KTEventProcessorProxy")

private:
  ActivationQueue& m_queue;
  KTCallContainer& m_container;
};

}  // namespace Quorvel
