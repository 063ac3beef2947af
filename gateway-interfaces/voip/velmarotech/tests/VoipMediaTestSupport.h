// A leg's media over recording endpoints: the factory records what the
// media asks of it, the endpoints record every request and keep those
// still to be answered until the test answers them, as the media engine
// would later.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/MediaEndpointCallback>

#include "SdpTestSupport.h"
#include "SipLeg.h"
#include "VoipMedia.h"

namespace Quorvel::Testing {

struct EndpointRequest {
  unsigned streamId;
  MediaEndpoint::Direction direction;
  VoipOpStatusMediaEvent::OpType operation;
};

// A leg with its media and the SIP base's own operations; what each
// direction adds answers false.
class MediaOnlyLeg : public SipLeg {
public:
  explicit MediaOnlyLeg(VoipEndpointFactory& factory,
                        const TSHandle<ROConfiguration>& config = TSHandle<ROConfiguration>())
      : SipLeg(factory, config) {}
  bool initialize() override { return true; }
  bool hangup() override { return false; }
  bool sendNotify(ConnectionFailureType /*failure*/) override { return false; }
  bool sendNotify(unsigned /*statusCode*/) override { return false; }
  bool sendInfoMsg(const std::vector<Parameter>& /*parameters*/) override { return false; }
  using SipLeg::sendInfoMsg;
  using SipLeg::sendNotify;
};

class RecordingEndpointFactory : public VoipEndpointFactory {
public:
  MediaEndpoint* getEndpoint(const char* callId, unsigned streamId, const VoipStateMachineNoT* /*machine*/,
                             Media::StreamMode mode, bool redirect) override;
  bool acceptsRemoteRtpPort(unsigned port) const override { return !evenPortsOnly || port % 2 == 0; }

  // "endpoint <id> <mode>[ redirect]", "capacity <id> rx", "configure <id> tx",
  // "start <id> rx", "stop <id> tx"...
  std::vector<std::string> calls;
  std::deque<EndpointRequest> unanswered;
  // The last configuration sent to each (stream, direction).
  std::map<std::pair<unsigned, int>, MediaEndpointConfig> configs;
  bool refuse = false;
  // The engine sends RTP to even ports only.
  bool evenPortsOnly = false;
  std::string callId;
};

class RecordingEndpoint : public MediaEndpoint {
public:
  RecordingEndpoint(RecordingEndpointFactory& factory, unsigned streamId) : m_factory(factory), m_uiStreamId(streamId) {}

  const char* getEptId() const override { return "recording"; }
  bool getCapacity(Direction direction) override {
    record("capacity", direction);
    return true;
  }
  bool configure(Direction direction, MediaEndpointConfig* config) override {
    m_factory.configs[{m_uiStreamId, direction}] = *config;
    delete config;
    return request("configure", direction, VoipOpStatusMediaEvent::eCONFIG);
  }
  bool start(Direction direction) override { return request("start", direction, VoipOpStatusMediaEvent::eSTART); }
  bool stop(Direction direction) override { return request("stop", direction, VoipOpStatusMediaEvent::eSTOP); }

private:
  void record(const char* what, Direction direction) {
    m_factory.calls.push_back(std::string(what) + " " + std::to_string(m_uiStreamId) +
                              (direction == RX_DIRECTION ? " rx" : " tx"));
  }
  bool request(const char* what, Direction direction, VoipOpStatusMediaEvent::OpType operation) {
    record(what, direction);
    m_factory.unanswered.push_back({m_uiStreamId, direction, operation});
    return true;
  }

  RecordingEndpointFactory& m_factory;
  unsigned m_uiStreamId;
};

inline MediaEndpoint* RecordingEndpointFactory::getEndpoint(const char* id, unsigned streamId,
                                                            const VoipStateMachineNoT* /*machine*/,
                                                            Media::StreamMode mode, bool redirect) {
  callId = id;
  calls.push_back("endpoint " + std::to_string(streamId) + " " + Media::getMediaModeString(mode) +
                  (redirect ? " redirect" : ""));
  return refuse ? nullptr : new RecordingEndpoint(*this, streamId);
}

// One leg: its recording factory and its media.
struct MediaLeg {
  explicit MediaLeg(const char* callId) { media.initialize(callId, nullptr); }

  // Answers every request still pending, in order, with success.
  void answerAll() {
    while (!factory.unanswered.empty()) {
      const EndpointRequest request = factory.unanswered.front();
      factory.unanswered.pop_front();
      answer(request);
    }
  }
  bool answer(const EndpointRequest& request) {
    const VoipOpStatusMediaEvent event(request.streamId, request.direction, request.operation,
                                       MediaEndpointCallback::EPT_OP_OK);
    return media.relayMediaOpEvent(&event);
  }
  // Every stream gets the typical capacity on its own port pair.
  void giveCapacities(unsigned firstPort) {
    for (unsigned i = 0; i < media.getStreams().size(); ++i) {
      auto* capacity = new MediaEndpointCapacity(endpointCapacity());
      (*capacity)["UDP Port"] = {ParameterValue(static_cast<int>(firstPort + 2 * i))};
      media.setCapacity(i, MediaEndpoint::RX_DIRECTION, capacity);
    }
  }
  std::string streamText(unsigned streamId) const {
    std::ostringstream text;
    media.getStreams()[streamId]->write(text);
    return text.str();
  }

  RecordingEndpointFactory factory;
  VoipMedia media{factory};
};

// A leg information with media.rtp.stream<i> set to each mode in turn.
inline std::unique_ptr<CallLegInfoImpl> legInfoWith(const std::vector<const char*>& modes) {
  auto info = std::make_unique<CallLegInfoImpl>();
  for (unsigned i = 0; i < modes.size(); ++i) {
    info->setStringParameter(("media.rtp.stream" + std::to_string(i)).c_str(), modes[i]);
  }
  return info;
}

}  // namespace Quorvel::Testing
