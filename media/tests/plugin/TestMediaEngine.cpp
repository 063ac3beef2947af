// A media-engine plug-in for the tests. Its engine, its endpoints and the
// peer data they publish are all made by this library's own code, as those
// of a real engine library are: what the media library recognises in them
// it recognises across libraries.
#include <cstdint>
#include <memory>

#include <quorvel/CTBusPeerData>
#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineSendPeerDataImpl>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

namespace {

using namespace Quorvel;

// Peer data of the engine's own, derived from the CT-bus one as engines may.
class PluginCTBusPeerData : public CTBusPeerData {
public:
  using CTBusPeerData::CTBusPeerData;
  PluginCTBusPeerData* clone() const override { return new PluginCTBusPeerData(*this); }
};

// Its receive side publishes its time slot when it starts: as CT-bus peer
// data on even endpoint indexes, as the engine's own class on odd ones.
// Peer data it is handed goes back to its callback, so that a test sees
// what reached it.
class PluginEndpoint : public MediaEngineEndpoint<CTBusPeerData>, public MediaEngineEndpointImpl {
public:
  PluginEndpoint(MediaEndpointSpec* spec, const char* id, MediaEngineEndpointCallback* callback, unsigned long timeslot,
                 bool ownPeerData)
      : MediaEngineEndpointImpl(spec, id), m_pCallback(callback), m_timeslot(timeslot), m_bOwnPeerData(ownPeerData) {}

  using MediaEngineEndpointNoT::configure;
  using MediaEngineEndpointNoT::start;

  bool getCapacity(Direction direction) override { return m_pCallback->getCapacityFailure(direction); }
  bool start(Direction direction) override {
    if (direction == RX_DIRECTION) {
      m_pCallback->sendPeerData(direction, m_bOwnPeerData ? new PluginCTBusPeerData(m_timeslot)
                                                          : new CTBusPeerData(m_timeslot));
    }
    return m_pCallback->startStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool stop(Direction direction) override {
    return m_pCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool sendPeerData(Direction direction, const CTBusPeerData& peerData) override {
    return m_pCallback->sendPeerData(direction, peerData.clone());
  }

private:
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
  unsigned long m_timeslot;
  bool m_bOwnPeerData;
};

// Endpoint i of a call transmits on the time slot "test.media.timeslot" + i;
// a configuration without a slot, or with a negative one, is refused.
class PluginEngine : public MediaEngineSendPeerDataImpl<CTBusPeerData> {
public:
  bool configure(const TSHandle<ROConfiguration>& config) override {
    int timeslot = -1;
    config->getIntParameter("test.media.timeslot", timeslot);
    m_firstTimeslot = static_cast<unsigned long>(timeslot);
    return timeslot >= 0;
  }
  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int index, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* id) override {
    return new PluginEndpoint(spec, id, callback, m_firstTimeslot + index, index % 2 == 1);
  }

  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }

private:
  unsigned long m_firstTimeslot = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    MediaEngine** out, const TSHandle<ROConfiguration>& config) {
  auto* engine = new PluginEngine;
  if (!engine->configure(config)) {
    delete engine;
    return -1;
  }
  *out = engine;
  return 0;
}
