// The event thread of the IP media engine: it configures and opens the
// devices, takes their events in its SRL thread group until it is told to
// end, and closes the devices when it leaves. It reports RUNNING only once
// every device has its static information.
#pragma once

#include <quorvel/CachedLLLogger>
#include <quorvel/CountedObjPtr>
#include <quorvel/JRunnableImpl>
#include <quorvel/ManageableTaskImplBase>
#include <quorvel/ObjectWithLogger>
#include <quorvel/TSReferenceCount>

#include "DialogicIPMLDeviceManager.h"

namespace Quorvel::Dialogic {

class IPMLEventRunnable : public JRunnableImpl, public ObjectWithLogger<CachedLLLogger> {
public:
  // The engine's configuration is read when the thread starts.
  IPMLEventRunnable(const ManageableTaskImplBase& engine,
                    const CountedObjPtr<IPMLDeviceManager, TSReferenceCount>& deviceManager);

  const char* getName() const override { return "IPMLEventRunnable"; }

protected:
  unsigned long run_i() override;

private:
  // The start-up sequence; false after its own error.
  bool startDevices();

  const ManageableTaskImplBase& m_engine;
  CountedObjPtr<IPMLDeviceManager, TSReferenceCount> m_pDeviceManager;
};

}  // namespace Quorvel::Dialogic
