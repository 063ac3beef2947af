/*
 * Drives the board thread: run_i brings the board up through startUp, passes board events to the
 * network interface until a stop is requested or the wait step returns false, and then runs the
 * close steps even if the start failed part way. The hardware steps are virtual and come from the
 * plug-in, while the sequence is fixed here. The media engine made by initializeMedia is kept in a
 * member that getMediaEngine and closeMedia use later. Separately from the thread, loadResources
 * and parseResources both go through readResources, which yields a complete resource tree or logs
 * the reason and yields null.
 */
#include "PSTNBoardRunnable.h"

#include <cstdarg>
#include <cstdio>
#include <functional>

#include <libxml/parser.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/Parameter>
#include <quorvel/PSTNMediaEngineFactories>
#include <quorvel/QueueWaitPolicy>
#include <quorvel/TraceScope>

#include "GWRulesDocumentReader.h"
#include "PSTNChannelEvent.h"
#include "xml_rules.h"

QUORVEL_FILE_LOGGER(boardRunnableLogger, "quorvel.pstn.BoardRunnable")

namespace Quorvel {
namespace {

constexpr const char* kMediaLibName = "quorvel.pstn.mediaLibName";
constexpr const char* kResourcesFile = "quorvel.pstn.resourcesFile";
// The all-ones value of unsigned long, which is how -1 appears in the thread's unsigned result.
constexpr unsigned long kFailedStart = static_cast<unsigned long>(-1);
// libxml2 numbers versions as major * 10000 + minor * 100 + micro, so 20606 is 2.6.6.
constexpr int kOldestLibxmlVersion = 20606;

// libxml2's own messages about a file that does not read, for the DEBUG log.
void collectXmlMessage(void* context, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the full length wanted, not what fitted: for a 600-character message it
  // returns 600 while the buffer holds 511 and the terminator. Appending up to the terminator is
  // therefore right, and a negative result, a format error, adds nothing. The context must be the
  // std::string given to the error scope.
  if (length > 0) static_cast<std::string*>(context)->append(line);
}

// The board's tone detectors, for an engine that holds them apart from its
// device factory: shares the device factory's count, so that the object
// lives while either handle does.
class BoardToneDetectorFactory : public ToneDetectorFactory {
public:
  BoardToneDetectorFactory(const PSTNBoardRunnable::MediaDeviceFactoryPtr& owner, ToneDetectorFactory& detectors)
      : m_pOwner(owner), m_detectors(detectors) {}

  int acquireToneDetectorForMedia(const ROConfiguration& config, const ToneTypeSet& toneTypes,
                                  ToneDetectorHandle& out_detector) override {
    return m_detectors.acquireToneDetectorForMedia(config, toneTypes, out_detector);
  }

private:
  // Not used for calls: it keeps alive the object that m_detectors refers to, which is the same
  // object seen through its other interface.
  PSTNBoardRunnable::MediaDeviceFactoryPtr m_pOwner;
  ToneDetectorFactory& m_detectors;
};

}  // namespace

PSTNBoardRunnable::PSTNBoardRunnable(const char* name, PSTNGatewayNetIfImpl& netIf,
                                     const TSHandle<ROConfiguration>& config)
    : m_strName(name != nullptr ? name : ""), m_netIf(netIf), m_hConfig(config) {
  QUORVEL_TRACE(boardRunnableLogger(), "PSTNBoardRunnable ctor");
}

PSTNBoardRunnable::~PSTNBoardRunnable() {
  QUORVEL_TRACE(boardRunnableLogger(), "PSTNBoardRunnable dtor");
}

const DynLibObjPtr<MediaEngine>& PSTNBoardRunnable::getMediaEngine() const {
  // Holds from initializeMedia on, and still after closeMedia, which stops the engine without
  // releasing it.
  Assertion(!m_pMediaEngine.isNull(), "! m_pMediaEngine.isNull()", boardRunnableLogger(), QUORVEL_FILE, __LINE__);
  return m_pMediaEngine;
}

// Stops at the first step that fails and undoes nothing itself; run_i's close steps do that. After
// a failure, `channels` still owns the container unless the hand-over was reached.
bool PSTNBoardRunnable::startUp(std::unique_ptr<ChannelContainer>& channels) {
  if (!initializeBoardLibrary(m_hConfig)) {
    QUORVEL_ERROR(boardRunnableLogger(), "failed to initialize telephony board library");
    return false;
  }
  if (!initializeBoards(m_hConfig)) {
    QUORVEL_ERROR(boardRunnableLogger(), "failed to initialize telephony board");
    return false;
  }
  if (!initializeMedia(m_hConfig)) {
    QUORVEL_ERROR(boardRunnableLogger(), "failed to initialize telephony media");
    return false;
  }
  if (!initializeBoardChannels(m_hConfig, channels.get())) {
    QUORVEL_ERROR(boardRunnableLogger(), "failed to create telephony board channels");
    return false;
  }
  // The network interface owns the container from the call on, queued or not.
  if (!m_netIf.useBoardChannels(channels.release())) {
    QUORVEL_ERROR(boardRunnableLogger(), "gateway netif useBoardChannels failed");
    return false;
  }
  // Comes after the hand-over, so that the network interface has been given the channels before
  // their events are switched on. A failure here no longer concerns the container, which has
  // already changed owner.
  if (!enableChannelEvents()) {
    QUORVEL_ERROR(boardRunnableLogger(), "failed to enable telephony events");
    return false;
  }
  return true;
}

unsigned long PSTNBoardRunnable::run_i() {
  TraceScope trace(boardRunnableLogger(), "PSTNBoardRunnable::run_i");
  // Waiting for room in the task's queue, this thread would read nothing
  // more from the board, not even its own stop: its events go past a full
  // queue's mark instead, and none is lost.
  const QueueWaitPolicy::NeverWaitScope neverWait;
  auto channels = std::make_unique<ChannelContainer>();
  // Stays the result unless startUp succeeds. A loop that ends because the wait step returned
  // false still gives 0.
  unsigned long result = kFailedStart;
  if (startUp(channels)) {
    result = 0;
    runnableRunning();
    // The stop request is looked at between two events, so a plug-in's wait that blocks for long
    // delays the stop by as much.
    while (!terminationRequested()) {
      if (!waitAndProcessBoardEvent(m_netIf, m_hConfig)) break;
    }
  }
  runnableStopping();
  // Sent after a failed start too, as is eBOARD_STOPPED below. The close steps between them may
  // thus meet a board that was only partly started, and a plug-in's versions must cope with that.
  m_netIf.processBoardEvent(PSTNBoardEvent(PSTNEvent::eBOARD_STOPPING));
  closeBoardChannels();
  // The engine uses the board's device factory, so it is stopped and waited for before the board
  // and its library are closed.
  closeMedia();
  closeBoard();
  closeBoardLibrary();
  m_netIf.processBoardEvent(PSTNBoardEvent(PSTNEvent::eBOARD_STOPPED));
  channels.reset();   // never handed over
  return result;
}

// The defaults of the optional steps succeed or do nothing, so a plug-in overrides just those its
// board needs.
bool PSTNBoardRunnable::initializeBoards(const TSHandle<ROConfiguration>&) { return true; }

bool PSTNBoardRunnable::enableChannelEvents() { return true; }

void PSTNBoardRunnable::closeBoard() {}

bool PSTNBoardRunnable::initializeMedia(const TSHandle<ROConfiguration>& in_hConfig) {
  TraceScope trace(boardRunnableLogger(), "PSTNBoardRunnable::initializeMedia");
  if (in_hConfig.isNull()) {
    Assertion::report("! in_hConfig.isNull()", boardRunnableLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Drops an engine from an earlier call first, so that a failure below leaves the member empty
  // rather than holding the old one.
  m_pMediaEngine = DynLibObjPtr<MediaEngine>();
  std::string libName;
  if (!in_hConfig->getStringParameter(kMediaLibName, libName)) {
    Parameter::logUndefinedParameter(kMediaLibName, ParameterValue::STRING_TYPE);
    return false;
  }
  DynlibObjectFactory<MediaEngine> factory;
  if (factory.openDynlib(libName.c_str())) m_pMediaEngine = factory.createFromOpenDynlib(in_hConfig, "LoadMethod");
  if (m_pMediaEngine.isNull()) {
    QUORVEL_ERROR(boardRunnableLogger(), "failed to load PSTN Media Engine from library " << libName);
    return false;
  }
  QUORVEL_INFO(boardRunnableLogger(),
               "Loaded PSTN Media Engine from " << kMediaLibName << " parameter value = " << libName);
  // The factories go in before the engine starts. If start returns false the engine stays in the
  // member, and closeMedia still stops it.
  giveFactories(*m_pMediaEngine);
  return m_pMediaEngine->start();
}

void PSTNBoardRunnable::giveFactories(MediaEngine& engine) {
  auto* pstnEngine = dynamic_cast<PSTNMediaEngineFactories*>(&engine);
  if (pstnEngine == nullptr) return;   // an engine without board media
  QUORVEL_DEBUG(boardRunnableLogger(), "PSTN media engine instantiated");
  MediaDeviceFactoryPtr pFactory;
  const bool factoryGiven = getMediaDeviceFactory(pFactory);
  Assertion(factoryGiven, "getMediaDeviceFactory(pFactory)", boardRunnableLogger(), QUORVEL_FILE, __LINE__);
  pstnEngine->setMediaDeviceFactory(pFactory);
  CountedObjPtr<ToneDetectorFactory, TSReferenceCount> detectors;
  // The tone detectors are optional: when the device factory does not also implement them, the
  // engine is given an empty handle.
  if (auto* pDetectors = dynamic_cast<ToneDetectorFactory*>(pFactory.get())) {
    detectors = new BoardToneDetectorFactory(pFactory, *pDetectors);
  }
  pstnEngine->setToneDetectorFactory(detectors);
}

void PSTNBoardRunnable::closeMedia() {
  TraceScope trace(boardRunnableLogger(), "PSTNBoardRunnable::closeMedia");
  // Empty when the start failed before an engine was loaded.
  if (m_pMediaEngine.isNull()) return;
  m_pMediaEngine->stop();
  m_pMediaEngine->waitUntilDone();
}

std::unique_ptr<xml_rules_routing_rules> PSTNBoardRunnable::loadResources(const TSHandle<ROConfiguration>& in_hConfig) {
  TraceScope trace(boardRunnableLogger(), "PSTNBoardRunnable::loadResources");
  if (in_hConfig.isNull()) {
    Assertion::report("! in_hConfig.isNull()", boardRunnableLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  std::string path;
  if (!in_hConfig->getStringParameter(kResourcesFile, path)) {
    QUORVEL_FATAL(boardRunnableLogger(),
                  "Parameter " << kResourcesFile
                               << "is not defined. If you are still using parameter .registry.RoutingRulesFile from "
                                  "SW released prior to 2.1, please update your configuration file. For any further "
                                  "information, see the User Guide or the Release notes from release 2.1.");
    return nullptr;
  }
  return readResources(path, [&](bool& refused) { return GWRulesDocumentReader::readFile(path.c_str(), refused); });
}

std::unique_ptr<xml_rules_routing_rules> PSTNBoardRunnable::parseResources(const char* text, int length,
                                                                           const std::string& name) {
  TraceScope trace(boardRunnableLogger(), "PSTNBoardRunnable::parseResources");
  return readResources(name, [&](bool& refused) { return GWRulesDocumentReader::readMemory(text, length, refused); });
}

std::unique_ptr<xml_rules_routing_rules> PSTNBoardRunnable::readResources(
    const std::string& path, const std::function<OwnedXmlDoc(bool&)>& read) {
  // Declared first and so destroyed last, after the document has been freed.
  const XmlLibraryUse library;
  xmlCheckVersion(kOldestLibxmlVersion);
  std::string xmlMessages;
  bool refused = false;
  OwnedXmlDoc doc;
  {
    // The scope ends right after the read, so just this read's messages are collected, and the
    // string outlives the handler that writes to it.
    const XML::GenericErrorScope messages(&collectXmlMessage, &xmlMessages);
    doc = read(refused);
  }
  // Tested before the missing document, so that a refused DTD is reported as such and not as a
  // file that was not found.
  if (refused) {
    QUORVEL_ERROR(boardRunnableLogger(),
                  "Error parsing file \"" << path << "\": " << GWRulesDocumentReader::DTD_REFUSED << ".");
    return nullptr;
  }
  if (!doc) {
    QUORVEL_ERROR(boardRunnableLogger(), "Error parsing file \"" << path << "\": file not found or not well-formed XML.");
    if (!xmlMessages.empty()) QUORVEL_DEBUG(boardRunnableLogger(), "libxml2 reported: " << xmlMessages);
    return nullptr;
  }
  XmlErrorList errors;
  std::unique_ptr<xml_rules_routing_rules> resources;
  // Building the tree reports trouble in two ways: a thrown string ends it at once, while entries
  // in `errors` let it finish.
  try {
    resources = std::make_unique<xml_rules_routing_rules>(doc.get(), xmlDocGetRootElement(doc.get()), errors);
  } catch (const std::string& text) {
    QUORVEL_ERROR(boardRunnableLogger(), "PSTNBoardRunnable::loadResources " << "Parsing error: " << text);
    return nullptr;
  }
  // One entry in the list is enough to reject the tree, so a caller never gets a partly valid one.
  // The entries are logged together, which shows the faults of a file in one run.
  if (errors.empty()) return resources;
  std::string report;
  for (const std::string& error : errors) report += error + "\n\n";
  QUORVEL_ERROR(boardRunnableLogger(), "There are " << errors.size() << " error(s) in pstn resources file (" << path
                                                    << ")\n\n" << report);
  return nullptr;
}

}  // namespace Quorvel
