// The body of a thread that takes the SRL events of a group of devices and
// hands each one to an event processor, on this thread only.
#pragma once

#include <vector>

#include <quorvel/CachedLLLogger>
#include <quorvel/EventProcessor>
#include <quorvel/JRunnableImpl>
#include <quorvel/LimitedObjPtr>
#include <quorvel/ObjectWithLogger>

#include "SRLEvent.h"

namespace Quorvel::Dialogic {

class SRLEventRunnable : public JRunnableImpl, public ObjectWithLogger<CachedLLLogger> {
public:
  SRLEventRunnable() = default;

  // Before the thread starts. The processor is not owned; it gets each event
  // by reference and must copy what it keeps.
  bool initialize(const std::vector<long>& devices, LimitedObjPtr<EventProcessor<SRLEvent>> processor);

  const char* getName() const override { return "SRLEventRunnable"; }

protected:
  unsigned long run_i() override;

private:
  std::vector<long> m_devices;
  LimitedObjPtr<EventProcessor<SRLEvent>> m_pProcessor;
  SRLEvent m_currentEvent;
};

}  // namespace Quorvel::Dialogic
