#include "DialogicIPMLEptSM.h"

#include <quorvel/BasicEventEvt>

#include "DialogicIPMLMediaEngine.h"

namespace Quorvel::Dialogic {

std::atomic<unsigned> IPMLEptSM::s_uiClassCount{0};

IPMLEptSM::IPMLEptSM() : m_logger("quorvel.pstn.dialogic.IPML.eptSM") { ++s_uiClassCount; }

IPMLEptSM::~IPMLEptSM() { --s_uiClassCount; }

const char* IPMLEptSM::getStateName(State state) {
  switch (state) {
    case INITIAL: return "INITIAL";
    case IDLE: return "IDLE";
    case OUT_OF_SERVICE: return "OUT_OF_SERVICE";
  }
  return "???";
}

// A pooled machine starts afresh with each endpoint.
bool IPMLEptSM::initialize(const TSHandle<ROConfiguration>&, IPMLMediaEngine* engine, const char* callId,
                           unsigned eptId, MediaEngineEndpointCallback* callback, const ProxyData& proxyData) {
  m_state = INITIAL;
  m_strCallId = callId;
  m_uiEptId = eptId;
  m_pCallback.reset(callback);
  m_hDevice.reset();
  IPMLMediaEngine::EvtProcessorProxy* proxy = engine->newEvtProcessorProxy(proxyData);
  if (proxy == nullptr || !engine->getDeviceManager()->acquireDevice(proxy, m_hDevice)) {
    m_state = OUT_OF_SERVICE;
    return false;
  }
  m_state = IDLE;
  return true;
}

bool IPMLEptSM::processEvent(const CloneableEvent& event) {
  const auto* basic = dynamic_cast<const BasicEvent::Evt*>(&event);
  if (basic != nullptr && basic->getType() == BasicEvent::ePROXY_DTOR) {
    m_hDevice.reset();
    m_pCallback.reset();
    m_state = OUT_OF_SERVICE;
    return true;
  }
  QUORVEL_WARN(m_logger, "unexpected event (" << event << ") in state " << getStateName(m_state) << ". ignoring");
  return true;
}

std::ostream& IPMLEptSM::write(std::ostream& os) const {
  return os << "IPMLEptSM call=" << m_strCallId << " ept=" << m_uiEptId << " state=" << getStateName(m_state);
}

}  // namespace Quorvel::Dialogic
