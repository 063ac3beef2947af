// The states of a KeyTrunk endpoint and the operations they share: each
// state decides, per event, what to run on the endpoint, which result to
// send back through the endpoint's callback and which state comes next.
#pragma once

#include <string>

#include <quorvel/MediaEndpointCallback>
#include <quorvel/NamedState>

#include "KTEndpoint.h"

namespace Quorvel {

class KTEndpointState : public NamedState<KTMediaEvent> {
public:
  KTEndpointState(KTEndpoint& endpoint, const char* name) : m_endpoint(endpoint), m_szName(name) {}
  const char* getName() const override { return m_szName; }

protected:
  const LoggingIdLogger& logger() const { return m_endpoint.getLogger(); }
  void sendConfigureResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status);
  void sendSetCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity);
  void sendGetCapacityFailure(MediaEndpoint::Direction direction);
  void sendStartResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status);
  bool processPeerData(const KTMediaEvent& event);
  bool processConfigure(const KTMediaEvent& event, bool sendResult);
  void processGetCapacity(const KTMediaEvent& event);
  // Logs the event as one this state does not take, and stays.
  bool unexpected(const KTMediaEvent& event, const char* suffix, std::string& nextState);

  KTEndpoint& m_endpoint;

private:
  const char* m_szName;
};

// Where an endpoint waits between its streams. The receive and transmit
// paths are not on the board yet: a start is answered as failed.
class StoppedState : public KTEndpointState {
public:
  explicit StoppedState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "STOPPED") {}
  void entryAction(const KTMediaEvent& event, std::string& nextState) override;
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;
};

// Final: gives the port and the slot back on entry, ignores what follows.
class IdleState : public KTEndpointState {
public:
  explicit IdleState(KTEndpoint& endpoint) : KTEndpointState(endpoint, "IDLE") {}
  void entryAction(const KTMediaEvent& event, std::string& nextState) override;
  bool processEvent(const KTMediaEvent& event, std::string& nextState) override;
};

}  // namespace Quorvel
