// The endpoint machine of the IP media engine, on the engine's thread: it
// borrows a device for its endpoint and gives it back when the endpoint
// proxy is gone. The media states are built on this frame.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include <quorvel/CloneableEvent>
#include <quorvel/EventProcessor>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/OutputStreamable>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSHandle>
#include <quorvel/TaskObjectProxyData>

#include "DialogicIPMLDeviceManager.h"

namespace Quorvel::Dialogic {

class IPMLMediaEngine;

class IPMLEptSM : public EventProcessor<CloneableEvent>, public OutputStreamable {
public:
  using ProxyData = TaskObjectProxyData<EventProcessor<CloneableEvent>>;

  IPMLEptSM();
  ~IPMLEptSM() override;
  IPMLEptSM(const IPMLEptSM&) = delete;
  IPMLEptSM& operator=(const IPMLEptSM&) = delete;

  // Takes the callback. False when no device could be borrowed.
  bool initialize(const TSHandle<ROConfiguration>& config, IPMLMediaEngine* engine, const char* callId,
                  unsigned eptId, MediaEngineEndpointCallback* callback, const ProxyData& proxyData);
  bool processEvent(const CloneableEvent& event) override;
  bool isInFinalState() const { return m_state == OUT_OF_SERVICE; }
  std::ostream& write(std::ostream& os) const override;

  // The machines in existence, pooled or not.
  static unsigned getClassCount() { return s_uiClassCount; }

  QUORVEL_STATIC_MEM_ACCOUNT("IPMLEptSM")

private:
  enum State { INITIAL, IDLE, OUT_OF_SERVICE };
  static const char* getStateName(State state);

  State m_state = INITIAL;
  std::string m_strCallId;
  unsigned m_uiEptId = 0;
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
  IPMLDeviceHandle m_hDevice;
  CachedLLLogger m_logger;
  static std::atomic<unsigned> s_uiClassCount;
};

}  // namespace Quorvel::Dialogic
