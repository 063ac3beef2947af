// The body of the board thread, the one thread that owns the telephony
// board library. It fixes the order of the board's life (library, boards,
// media engine, channels handed to the network interface, events, then the
// close-down in reverse) and leaves each board step to the board plug-in's
// subclass. It owns the PSTN media engine it loads, and reads the PSTN
// resources file for the plug-in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/DynLibObjPtr>
#include <quorvel/JRunnableImpl>
#include <quorvel/MediaDeviceFactory>
#include <quorvel/MediaEngine>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

#include "PSTNGatewayNetIfImpl.h"
#include "xml_rules.h"

namespace Quorvel {

class PSTNBoardRunnable : public JRunnableImpl {
public:
  using ChannelContainer = PSTNGatewayNetIfImpl::ChannelContainer;
  using MediaDeviceFactoryPtr = CountedObjPtr<MediaDeviceFactory, TSReferenceCount>;

  PSTNBoardRunnable(const char* name, PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config);
  ~PSTNBoardRunnable() override;

  PSTNBoardRunnable(const PSTNBoardRunnable&) = delete;
  PSTNBoardRunnable& operator=(const PSTNBoardRunnable&) = delete;

  const char* getName() const override { return m_strName.c_str(); }
  // Empty (and reported) before initializeMedia made the engine.
  const DynLibObjPtr<MediaEngine>& getMediaEngine() const;

  // The tree of the file "quorvel.pstn.resourcesFile" names; null, after
  // the errors were logged, when it cannot be read whole.
  static std::unique_ptr<xml_rules_routing_rules> loadResources(const TSHandle<ROConfiguration>& config);
  // The same for a document in memory; `name` stands for the path.
  static std::unique_ptr<xml_rules_routing_rules> parseResources(const char* text, int length,
                                                                 const std::string& name);

protected:
  // 0 after a normal end of the event loop; -1 after a failed start.
  unsigned long run_i() override;

  virtual bool initializeBoardLibrary(const TSHandle<ROConfiguration>& config) = 0;
  virtual bool initializeBoards(const TSHandle<ROConfiguration>& config);
  // Loads the engine of "quorvel.pstn.mediaLibName" and starts it.
  virtual bool initializeMedia(const TSHandle<ROConfiguration>& config);
  // The board's factory of media devices, for the PSTN media engine.
  virtual bool getMediaDeviceFactory(MediaDeviceFactoryPtr& out) = 0;
  // Makes one task channel per line and adds them, by device group.
  virtual bool initializeBoardChannels(const TSHandle<ROConfiguration>& config, ChannelContainer* channels) = 0;
  virtual bool enableChannelEvents();
  // Waits for one board event and hands it to the network interface;
  // false ends the loop.
  virtual bool waitAndProcessBoardEvent(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) = 0;
  virtual void closeBoardChannels() = 0;
  // Stops the engine and waits for it; the engine stays held.
  virtual void closeMedia();
  virtual void closeBoard();
  virtual void closeBoardLibrary() = 0;

  PSTNGatewayNetIfImpl& getNetIf() { return m_netIf; }
  const TSHandle<ROConfiguration>& getConfiguration() const { return m_hConfig; }

private:
  // Steps 1 to 6 of the start; the container goes to the network interface
  // at the hand-over, and is released here otherwise.
  bool startUp(std::unique_ptr<ChannelContainer>& channels);
  void giveFactories(MediaEngine& engine);
  static std::unique_ptr<xml_rules_routing_rules> readResources(const std::string& path,
                                                                const std::function<OwnedXmlDoc(bool&)>& read);

  std::string m_strName;
  PSTNGatewayNetIfImpl& m_netIf;
  TSHandle<ROConfiguration> m_hConfig;
  DynLibObjPtr<MediaEngine> m_pMediaEngine;
};

}  // namespace Quorvel
