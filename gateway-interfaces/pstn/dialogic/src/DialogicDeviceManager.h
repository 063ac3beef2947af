// Where the PSTN plug-in gets every board device besides the channels' own
// line devices, and where they come back: the static and fixed voice devices
// of the lines, the pool of flexible voice devices lent to channels for their
// signalling and to the in-memory media devices and tone detectors of the
// PSTN media engine, the tone detectors and players of signalling, and the
// CT-bus devices of the lines for the media engine. It keeps the tables of
// who holds what, and hands the board's end-of-transfer and digit events of
// a lent voice device to the media that holds it. Devices are lent in
// handles whose last copy gives them back, on whatever thread drops it.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <dlgsim/gc.h>

#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/CachedLLLogger>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/Interval>
#include <quorvel/MediaDeviceFactory>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/ReferenceCount>
#include <quorvel/StringStringHashMap>
#include <quorvel/TSHandle>
#include <quorvel/ToneDetector>
#include <quorvel/ToneDetectorFactory>

#include "DialogicAvailableDevicePool.h"
#include "DialogicDevAcquiredByMediaTable.h"
#include "DialogicDevAcquiredBySignTable.h"
#include "DialogicDeviceHandleDefs.h"
#include "DialogicGTD.h"
#include "DialogicInMemoryMediaDevice.h"
#include "DialogicMediaDeviceFactory.h"
#include "DialogicRunningFunctions.h"
#include "DialogicSignalingTable.h"
#include "DialogicToneBank.h"
#include "GCChannel.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl;
class xml_rules_call_control;
class xml_rules_range;

// The CT-bus routes the manager made between a line and a pooled voice
// device, so that they are undone when the device goes back to the pool.
// The line's side is undone only while the line still listens to that
// device: the channel's own routing of the line (its signalling device, a
// CT-bus bridge of the media engine) makes the line forget it. Shared with
// the CT-bus devices, which may outlive the manager.
class DialogicPooledRoutes {
public:
  struct Route {
    int lineDev = 0;
    int lineHandle = 0;
    unsigned short lineKind = 0;
    bool voiceListens = false;  // the device hears the line
    bool lineListens = false;   // the line hears the device
  };
  void routed(int voiceHandle, const Route& route);
  // The line's routing changed under the channel's own control.
  void lineRerouted(int lineDev);
  // Takes the device's routes out of the record; lineListens stays only
  // while the line still hears that device.
  bool take(int voiceHandle, Route& out);

private:
  std::mutex m_lock;
  std::unordered_map<int, Route> m_byVoice;
  std::unordered_map<int, int> m_voiceHeardByLine;
};

class DialogicDeviceManager : public MediaDeviceFactory,
                              public ToneDetectorFactory,
                              public HandleManager<MediaDeviceHandle>,
                              public HandleManager<InMemoryMediaDeviceHandle>,
                              public HandleManager<VoiceDeviceHandle>,
                              public HandleManager<DialogicToneDetectorHandle>,
                              public ObjectWithLogger<CachedLLLogger> {
public:
  // Results of the acquisitions that answer an int.
  enum AcquireResult : int { ACQUIRE_SUCCESS = 0, ACQUIRE_FAILURE = 1, ACQUIRE_NO_DEVICE = 2 };

  // The tone events of the channels go to `netIf`, which outlives the manager.
  explicit DialogicDeviceManager(PSTNGatewayNetIfImpl& netIf);
  ~DialogicDeviceManager() override = default;
  DialogicDeviceManager(const DialogicDeviceManager&) = delete;
  DialogicDeviceManager& operator=(const DialogicDeviceManager&) = delete;

  // True when the manager is ready for its voice devices. May run again.
  virtual bool configure(const TSHandle<ROConfiguration>& config);
  // True when every table, list and pool is empty afterwards.
  bool close();
  // For in-memory media that names no kind of voice device.
  Dialogic::MediaType getDefaultMediaType() const { return m_eDefaultMediaType; }

  // Files a flexible voice device in its candidate lists, in name order, and
  // in the pool. The handle must be the device's only one.
  bool insertMediaDeviceInPool(const MediaDeviceHandle& in_hDevice);
  // The configuration ties the voice device to a line; false, keeping the
  // first, when the line has one already.
  bool addStaticRoute(int board, int channel, const std::string& voiceDeviceName);
  virtual bool openChannelStaticRouting(int board, int channel, std::string& out_voiceDeviceName);

  bool notifyChannelOpen(const Dialogic::GCChannel& channel);
  bool notifyChannelClose(long lineDev, const char* channelName);
  // The line's static or fixed device, or a pooled one that comes back when
  // the last copy of the handle goes. out_bCASDevice tells whether the device
  // serves CAS signalling.
  int acquireSignalingDevice(long lineDev, const bool& casDeviceRequired, MediaDeviceHandle& out_hMediaDevice,
                             bool& out_bCASDevice);
  // The releaser of a signalling device.
  bool releaseHandle(MediaDeviceHandle& in_handle) override;
  // The releaser of an in-memory media device: it leaves the media table;
  // its voice devices come back through their own releasers.
  bool releaseHandle(InMemoryMediaDeviceHandle& in_handle) override;
  // The releaser of a voice device lent to media: its voice handle leaves the
  // media table and, unless it is a line's static or fixed device, it goes
  // back to the pool once every function it was asked to run has ended (a
  // busy one is stopped).
  bool releaseHandle(VoiceDeviceHandle& in_hDevice) override;
  // The releaser of a tone detector: it leaves the media table; its voice
  // device comes back through its own releaser when the detector goes.
  bool releaseHandle(DialogicToneDetectorHandle& in_handle) override;

  // Pooled voice devices for media, the lowest free name first and devices
  // that cannot serve CAS before those that can; false, `out` untouched,
  // when none is free. Half-duplex ("basic") devices and full-duplex (CSP)
  // ones come from separate lists.
  bool acquireBasicMediaDevice(MediaDeviceHandle& out);
  bool acquireCSPMediaDevice(MediaDeviceHandle& out);
  // One device for "CSP" and "half-duplex" (a CSP device when no basic one
  // is free), one CSP device or else two basic ones for "full-duplex"; both
  // handles must be null and stay null on failure. The line device does not
  // change the choice.
  bool acquireFlexibleDeviceForMedia(int lineDev, Dialogic::MediaType mediaType, MediaDeviceHandle& out_hDevice1,
                                     MediaDeviceHandle& out_hDevice2);
  // The functions that holders of pooled voice devices start themselves (a
  // tone player's play, a dial) and whose ends the board reports as events
  // of that type: told before the start, and again when the board refused
  // it, so that a device given back waits for their ends before it is lent
  // again. The voice devices report their playbacks and records themselves.
  void functionStarting(int voiceHandle, long endEvent) { m_runningFunctions->functionStarting(voiceHandle, endEvent); }
  void functionRefused(int voiceHandle, long endEvent) { m_runningFunctions->functionRefused(voiceHandle, endEvent); }
  // Board thread, before a voice event is handed on: the end of a function
  // may let a device given back go to the pool (a TDX_ERROR ends the wait of
  // the function that failed); false, after a DEBUG line, for the end of a
  // function that an earlier holder of the device started, which nobody is
  // to get.
  bool functionEnded(const METAEVENT& event);
  // Board thread: the end of a playback or record, or a digit, on a voice
  // device lent to media reaches the in-memory device that holds it. False
  // when that device failed on it or the event cannot be handed on.
  bool processMediaEvent(const METAEVENT& event);
  // Ties the voice device (opened by name, or the one given) to the line until
  // the manager closes; `out` stays empty on failure.
  void newStaticOrFixedMediaDevice(MediaDeviceHandle& out, long lineDev, const char* channelName,
                                   const Dialogic::VoiceDeviceH& voiceDevice, bool lookUpByName);
  // In-memory devices of a line the manager can serve, and CT-bus devices of
  // a registered line with a network time slot.
  bool isDeviceTypeSupported(std::int32_t type, const ROConfiguration& spec) override;
  int acquireDevice(std::int32_t type, const ROConfiguration& spec, DeviceHandle& out_device) override;

  // The channel routes its line on the CT bus by itself: a route the manager
  // made to a pooled device is no longer the line's to undo.
  void lineRerouted(long lineDev) { m_pooledRoutes->lineRerouted(static_cast<int>(lineDev)); }

  // The channel that holds the voice device, for its voice and tone events.
  bool getChannelName(long voiceHandle, std::string& out_channelName);

  // A detector of the wanted tone types for the line that "Line Dev" names:
  // on the record (else playback) device of the line's in-memory device, or
  // on the line's static device or a pooled one, which is made to hear the
  // line. One per line; it leaves the media table with its last handle.
  int acquireToneDetectorForMedia(const ROConfiguration& config, const ToneTypeSet& toneTypes,
                                  ToneDetectorHandle& out_detector) override;

  // The line's static device, else a pooled one (a basic one first), made to
  // hear the line when it has a network time slot; lent with its releaser.
  int acquireDeviceForToneDetection(unsigned lineDev, VoiceDeviceHandle& out_hDialogicVoiceDevice);
  // Whether some tone definition has that type.
  bool isToneOfTypeDefined(ToneDetector::ToneType type) const;
  // Board thread: a tone-on or tone-off of a voice device. A custom relay tone
  // goes to the detector and the in-memory device of the device's media
  // entry, the tones of the channels' signalling to the channel that holds
  // the device, the ringback tone as a plain board event. Ids off the table
  // are dropped; false only for another kind of event.
  bool processToneEvent(unsigned toneId, const METAEVENT& event);

  // Whether a tone definition file is in use.
  bool hasToneDefinitions() const { return !m_gtdHash.empty(); }
  // A detector of the wanted tone types on the static or fixed device of the
  // line that "Line Dev" names; detection is started by the holder.
  virtual int acquireToneDetectorForSignaling(const ROConfiguration& config, const ToneTypeSet& toneTypes,
                                              DialogicToneDetectorHandle& out_hToneDetector);
  // The same on a pooled device a line holds for its signalling, whose tone
  // events reach that line while it holds it.
  DialogicToneDetectorHandle toneDetectorOnHeldDevice(const VoiceDeviceHandle& device,
                                                      const ToneTypeSet& toneTypes) const {
    return newToneDetector(device, toneTypes);
  }
  // A player of in-band tones toward the line's network device, from the
  // first registered tone-player factory of that provider.
  int acquireTonePlayerDeviceForSignaling(int lineDev, int networkHandle, const char* callId, const char* provider,
                                          DialogicTonePlayerHandle& out_hTonePlayer);
  // The recorded tones of the Dialogic tone players; empty unless they are
  // the configured provider.
  const DialogicToneBank& getToneBank() const { return m_toneBank; }

  // The voice boards of the resources document: the reserved ones stay
  // closed; the others' voice devices are opened and given the tone
  // definitions, tied to the channels the document names, and the flexible
  // rest is pooled. False at the first failure, which is logged.
  bool configureVoiceDevices(const xml_rules_call_control& callControl);
  // Puts every tone definition on the device; true when there is none.
  bool addGtdTones(const VoiceDeviceHandle& in_hVoiceDevice);

  // Boards without the device mapper have no dual-span thin blade and no
  // physical voice board names (false, the list untouched).
  virtual bool isDeviceOnDualSpanThinBlade(const char* deviceName);
  virtual bool getPhysicalVoiceBoardNames(std::vector<std::string>& out_boardNames);
  // The index, null handles counted, of the first device of the list that
  // lies on a dual-span thin blade, or whose routing is flexible.
  Fallible<unsigned int> findFirstDualSpanDevice(const std::vector<MediaDeviceHandle>& devices);
  Fallible<unsigned int> findFirstFlexibleDevice(const std::vector<MediaDeviceHandle>& devices) const;
  // Keeps the devices in their order, without the null handles.
  static void removeNullHandles(std::vector<MediaDeviceHandle>& devices);
  // One DEBUG line with the number of devices in each flexible list.
  bool logFlexibleDevices() const;
  // What the voice library calls back while it plays from or records into
  // memory: the handle is the transfer's InMemoryAudioCallback.
  static int userIoRead(intptr_t handle, char* buffer, unsigned count);
  static int userIoWrite(intptr_t handle, char* buffer, unsigned count);
  static long userIoSeek(intptr_t handle, long offset, int whence);

protected:
  // The voice device factory from now on; the manager owns it.
  void setMediaDeviceFactory(DialogicMediaDeviceFactory* factory) { m_pMediaDeviceFactory = factory; }

private:
  // Fills the media table as the in-memory acquisition will.
  friend class DialogicDeviceManagerMediaTableAccess;

  // CS_IDLE of ATDX_STATE.
  static constexpr long kCsIdle = 1;

  struct BoardChannel {
    int board;
    int channel;
    bool operator==(const BoardChannel& other) const { return board == other.board && channel == other.channel; }
  };
  struct BoardChannelHash {
    std::size_t operator()(const BoardChannel& key) const {
      return static_cast<std::size_t>((static_cast<unsigned>(key.board) << 16) |
                                      (static_cast<unsigned>(key.channel) & 0xFFFFu));
    }
  };

  // Static routes and the static or fixed devices of the lines.
  class StaticFixedRoutingData {
  public:
    explicit StaticFixedRoutingData(const Dialogic::GTDHash* gtdHash);

    // The caller holds m_lock.
    bool addStaticRoute(const BoardChannel& key, const std::string& voiceDeviceName);
    void clear();
    MediaDeviceHandle newStaticOrFixedMediaDevice(DialogicDeviceManager& manager, long lineDev,
                                                  const char* channelName, const Dialogic::VoiceDeviceH& voiceDevice,
                                                  bool lookUpByName);

    std::mutex m_lock;
    std::unordered_map<BoardChannel, std::string, BoardChannelHash> m_staticRoutes;
    std::unordered_map<int, MediaDeviceHandle> m_staticDevices;
    StringStringHashMap m_channelByVoiceDevice;
    const Dialogic::GTDHash* m_pGtdHash;
  };

  // The in-memory acquisition: the request's line and media type, the
  // voice devices of a line that media holds nothing on yet, and their
  // CT-bus connection to the line (the second device, when set, records).
  int acquireInMemoryDevice(const ROConfiguration& spec, DeviceHandle& out_device);
  bool parseInMemoryDeviceConfig(const ROConfiguration& spec, int& out_iLineDev, Dialogic::MediaType& out_eMediaType);
  int acquireDevicesForInMemory(unsigned lineDev, Dialogic::MediaType mediaType, VoiceDeviceHandle& out_hDevice1,
                                VoiceDeviceHandle& out_hDevice2);
  bool routeVoiceNetworkDeviceInMemory(int lineDev, const VoiceDeviceHandle& in_hVoiceDevice1,
                                       const VoiceDeviceHandle& in_hVoiceDevice2);
  void relayCustomTone(unsigned toneId, const char* eventName, long voiceHandle);
  // The voice devices of a line that a tone detector already hears.
  int acquireInMemoryAfterToneDetection(int lineDev, Dialogic::MediaType mediaType,
                                        const DialogicDevAcquiredByMediaTable::Row& row, VoiceDeviceHandle& out_hPlayback,
                                        VoiceDeviceHandle& out_hRecord);
  // The copy of a pooled voice device that gives it back when it goes.
  VoiceDeviceHandle lentVoiceDevice(const MediaDeviceHandle& device);
  // The copy of a device recorded in the media table that takes it out
  // again when its last copy goes.
  template <class T>
  ManagedHandle<T, TSReferenceCount> lent(const ManagedHandle<T, TSReferenceCount>& recorded) {
    using Handle = ManagedHandle<T, TSReferenceCount>;
    Handle copy(recorded.getObject());
    copy.setReleaser(new Releaser<Handle>(static_cast<HandleManager<Handle>*>(this), Handle(recorded.getObject())));
    return copy;
  }
  // A detector on the device that knows the tone definitions of those types.
  DialogicToneDetectorHandle newToneDetector(const VoiceDeviceHandle& device, const ToneTypeSet& toneTypes) const;
  // Where the line's network device is on the CT bus; false, after the
  // assertion, when the line is not registered.
  struct NetworkLine {
    int handle = 0;
    unsigned short kind = 0;  // SC_LSI for analog lines, SC_DTI for the others
    Fallible<long> timeSlot;
  };
  bool getNetworkLine(int lineDev, const char* assertion, NetworkLine& out_line);
  // nr_scroute, announced on the API logger: the line hears the voice device
  // (and in full duplex the device the line), or the device hears the line.
  // Routes made are recorded for the device's return to the pool.
  int routeVoiceToLine(const VoiceDeviceHandle& voice, int lineDev, const NetworkLine& line, unsigned char mode);
  int routeLineToVoice(int lineDev, const NetworkLine& line, const VoiceDeviceHandle& voice);
  // Undoes the recorded routes of a device going back to the pool.
  void unrouteForPool(int voiceHandle);
  // The ERROR of a failed nr_scroute of `operation`; false.
  bool connectionFailed(const char* operation, long lineDev, const char* role, const VoiceDeviceHandle& voice);

  // What a CT-bus device of a line is made from.
  struct CTBusLine {
    int lineDev = 0;
    long timeSlot = 0;
    PSTN::SignalingType signaling = PSTN::UNDEF_SIGNALING;
    Dialogic::BoardFamily family = Dialogic::BoardFamily_undef;
    int networkHandle = 0;
  };
  bool parseCTBusDeviceConfig(const ROConfiguration& spec, CTBusLine& out_line);
  int acquireCTBusDevice(const ROConfiguration& spec, DeviceHandle& out_device);

  // The tone relay's own logger, on which the tone definitions' loading and
  // use are reported too.
  static const CachedLLLogger& toneRelayLogger();
  // The eight candidate lists, in their order of declaration.
  std::array<std::vector<MediaDeviceHandle>*, 8> flexibleLists() {
    return {&m_flexSpringwareCAS, &m_flexSpringwareNotCAS, &m_flexDM3CAS, &m_flexDM3NotCAS,
            &m_flexBasicCAS,      &m_flexBasicNotCAS,      &m_flexCSPCAS, &m_flexCSPNotCAS};
  }
  // The steps of configureVoiceDevices; the working list loses what is tied
  // or pooled.
  bool updateCallProgressTones(const std::vector<MediaDeviceHandle>& devices);
  bool configureStaticVoiceDevices(const xml_rules_call_control& callControl, std::vector<MediaDeviceHandle>& devices);
  bool configureDualspanStaticVoiceDevices(const xml_rules_range& range, std::vector<MediaDeviceHandle>& devices);
  bool configureFlexibleVoiceDevice(std::vector<MediaDeviceHandle>& devices);
  void sortFlexibleDeviceLists();

  bool takeFromPool(const std::vector<MediaDeviceHandle>& candidates, MediaDeviceHandle& out);
  // The DEBUG lines of one media acquisition over its two lists.
  struct MediaLists {
    const std::vector<MediaDeviceHandle>& notCas;
    const std::vector<MediaDeviceHandle>& cas;
    const char* notCasAcquired;
    const char* tryingCas;
    const char* casAcquired;
    const char* none;
  };
  bool acquireMediaDevice(const MediaLists& lists, MediaDeviceHandle& out);
  // A pooled device given back goes to the pool when every function it was
  // asked to run has ended; a busy one is stopped when asked, and a refused
  // stop sends it to the pool at once.
  bool giveBack(const MediaDeviceHandle& in_hDevice, bool busy, bool stop);
  bool returnToPool(const MediaDeviceHandle& in_hDevice);
  int acquireFlexibleSignalingDevice(long lineDev, const std::string& channelName, Dialogic::BoardFamily family,
                                     PSTN::SignalingType signaling, bool casWanted, MediaDeviceHandle& out,
                                     bool& out_bCASDevice);

  TSHandle<ROConfiguration> m_hConfig;
  PSTNGatewayNetIfImpl& m_netIf;
  Dialogic::MediaType m_eDefaultMediaType = Dialogic::MediaType_undef;
  std::vector<MediaDeviceHandle> m_flexSpringwareCAS;
  std::vector<MediaDeviceHandle> m_flexSpringwareNotCAS;
  std::vector<MediaDeviceHandle> m_flexDM3CAS;
  std::vector<MediaDeviceHandle> m_flexDM3NotCAS;
  std::vector<MediaDeviceHandle> m_flexBasicCAS;
  std::vector<MediaDeviceHandle> m_flexBasicNotCAS;
  std::vector<MediaDeviceHandle> m_flexCSPCAS;
  std::vector<MediaDeviceHandle> m_flexCSPNotCAS;
  DialogicAvailableDevicePool m_availableDevicePool;
  DialogicSignalingTable m_signalingTable;
  DialogicDevAcquiredBySignTable m_devAcquiredBySignTable;
  DialogicDevAcquiredByMediaTable m_devAcquiredByMediaTable;
  // The media lock: guards the media table. Recursive, as the media-side
  // operations call one another while holding it. Taken before
  // m_staticFixedRoutingData.m_lock when both are needed.
  std::recursive_mutex m_mutex;
  // The voice boards that the resources document keeps from the gateway.
  std::vector<Interval<unsigned int>> m_reservedVoiceDeviceRanges;
  Dialogic::GTDHash m_gtdHash;
  const std::shared_ptr<DialogicPooledRoutes> m_pooledRoutes = std::make_shared<DialogicPooledRoutes>();
  const std::shared_ptr<DialogicRunningFunctions> m_runningFunctions = std::make_shared<DialogicRunningFunctions>();
  StaticFixedRoutingData m_staticFixedRoutingData;
  TSHandle<CTBusTonePlayerFactory> m_hTonePlayerFactory;
  DialogicToneBank m_toneBank;
  CountedObjPtr<DialogicMediaDeviceFactory, ReferenceCount> m_pMediaDeviceFactory;
};

}  // namespace Quorvel
