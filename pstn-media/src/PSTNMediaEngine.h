// The PSTN media engine as the PSTN library sees it: a media engine that
// gives PSTN channels endpoints on board devices, from the device and
// tone-detector factories the board plug-in hands it before it starts.
#pragma once

#include <memory>

#include <quorvel/MediaEngine>
#include <quorvel/PSTNMediaEngineFactories>

namespace Quorvel {

class PSTNMediaEngineImpl;

class PSTNMediaEngine : public MediaEngine, public PSTNMediaEngineFactories {
public:
  PSTNMediaEngine();
  ~PSTNMediaEngine() override;

  PSTNMediaEngine(const PSTNMediaEngine&) = delete;
  PSTNMediaEngine& operator=(const PSTNMediaEngine&) = delete;

  bool configure(const TSHandle<ROConfiguration>& config) override;
  MediaEndpoint* getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                             MediaEndpointSpec* spec) override;
  bool start() override;
  bool kill() override;
  bool stop() override;
  bool waitUntilDone() override;

  void setMediaDeviceFactory(const CountedObjPtr<MediaDeviceFactory, TSReferenceCount>& factory) override;
  void setToneDetectorFactory(const CountedObjPtr<ToneDetectorFactory, TSReferenceCount>& factory) override;

  PSTNMediaEngineImpl& getImpl() { return *m_pImpl; }

private:
  std::unique_ptr<PSTNMediaEngineImpl> m_pImpl;
};

}  // namespace Quorvel
