// A media engine without media: its endpoints answer every configure,
// start and stop at once with success, so that PSTN channels run their
// calls, media steps included, where there are no media resources. Made by
// the "LoadMethod" of the quorvel-pstn-dummy-media plug-in.
#pragma once

#include <memory>

#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineImpl>
#include <quorvel/MediaPeerData>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

namespace Quorvel {

// What a dummy endpoint tells its peers: nothing.
class DummyPeerData : public MediaPeerData {
public:
  DummyPeerData* clone() const override { return new DummyPeerData; }
};

class PSTNDummyMediaEngine : public MediaEngineImpl<DummyPeerData> {
public:
  class Endpoint : public MediaEngineEndpoint<DummyPeerData>, public MediaEngineEndpointImpl {
  public:
    // Takes the callback and the description.
    Endpoint(MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec, const char* name,
             const TSHandle<ROConfiguration>& config);

    using MediaEngineEndpointNoT::configure;
    using MediaEngineEndpointNoT::start;

    // Not offered: reported, false, nothing told to the callback.
    bool getCapacity(Direction direction) override;
    // The peer data, then the status; the configuration is freed.
    bool configure(Direction direction, MediaEndpointConfig* config) override;
    bool start(Direction direction) override;
    bool stop(Direction direction) override;
    // Ignored.
    bool sendPeerData(Direction direction, const DummyPeerData& peerData) override;

  private:
    std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
    TSHandle<ROConfiguration> m_hConfig;
  };

  // On the process's configuration.
  PSTNDummyMediaEngine();
  explicit PSTNDummyMediaEngine(const TSHandle<ROConfiguration>& config);

  MediaEngineEndpointNoT* newEngineEndpoint(const char* callId, unsigned int endpointIndex,
                                            MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec,
                                            const char* name) override;
};

}  // namespace Quorvel
