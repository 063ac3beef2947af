// The body of the board thread on the boards: starts the SRL in polling
// mode and GlobalCall with its three call-control libraries, makes the
// D-channel carrier-failure alarm blocking, then waits for one board event
// at a time and hands it on: a GlobalCall event to the channel named by its
// line's user attribute, a voice event to the channel that holds the voice
// device, and the end of a playback or record or a digit to the device
// manager for the media that holds the device. The channels themselves run on the network-interface task: the
// board thread only builds the event and posts a copy. Stopping closes the
// device manager and stops GlobalCall, after a failed start too.
//
// The runnable owns the device manager and publishes its CT-bus tone-player
// factory under "TONE_PLAYER_FACTORY" for as long as it lives, beside the
// factories others publish there.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <ace/Time_Value.h>

#include <dlgsim/gc.h>

#include <quorvel/CachedLLLogger>

#include "DialogicChannelImplBase.h"
#include "DialogicDeviceManager.h"
#include "DialogicEvent.h"
#include "PSTNBoardRunnable.h"

namespace Quorvel {

class DialogicBoardRunnable : public PSTNBoardRunnable {
public:
  using DeviceManagerPtr = CountedObjPtr<DialogicDeviceManager, TSReferenceCount>;
  class ISDNTrunk;

  // `channelNetIf`, the same network interface as the channels see it,
  // serves the channels that the device groups become; without it no
  // channel can be made.
  DialogicBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config,
                        Dialogic::ChannelNetIf* channelNetIf = nullptr);
  ~DialogicBoardRunnable() override;

  // Wakes the board thread's wait. When the wake-up cannot be posted the
  // flag still ends the loop within a slice of the wait.
  bool terminate() override;

  // The text of a voice device's termination mask: "TM_NORMTERM " for 0,
  // else the name of each set bit followed by a blank.
  static std::string terminationReasonText(long mask);

  const DeviceManagerPtr& getDeviceManager() const { return m_pDevManager; }

  // Board thread: one fetched meta event, as the loop hands it on.
  bool processGCEvent(const METAEVENT& event);
  void processOtherEvent(const METAEVENT& event);
  // A new event for the channel, owned by the caller; an ISDN channel's
  // event carries the information elements of its message when it has any.
  DialogicBoardSpecificEvent* newBoardSpecificEvent(const char* channelName, const METAEVENT& event);

protected:
  bool initializeBoardLibrary(const TSHandle<ROConfiguration>& config) override;
  bool getMediaDeviceFactory(MediaDeviceFactoryPtr& out) override;
  // The resources document's device groups become the channel groups, after
  // the device manager and its voice devices are configured; on false the
  // container is empty.
  bool initializeBoardChannels(const TSHandle<ROConfiguration>& config, ChannelContainer* channels) override;
  bool waitAndProcessBoardEvent(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) override;
  // Closes every D-channel trunk.
  void closeBoardChannels() override;
  void closeBoardLibrary() override;

  // The waits before a CSP record's and a playback's end go to the device
  // manager: a key without a value is 0, a negative one is 0 with a WARN.
  void readNotifyDelays(const ROConfiguration& config);
  // Channel creation: the channel signals ISDN, so its events carry elements.
  void addIsdnChannelName(const std::string& name) { m_isdnChannelNames.insert(name); }
  // Channel creation: the D-channel trunk of an ISDN board, made, configured
  // and opened with its first channel; true when the board has one already.
  // `boardFamily` is the device group's (0 Springware, 1 DM3).
  bool addIsdnTrunk(unsigned board, int boardFamily, const TSHandle<ROConfiguration>& config);
  const CachedLLLogger& getLogger() const { return m_logger; }

private:
  // Every device group of the first call_control; false at the first failure,
  // logged, with the groups added so far left in the container.
  bool createChannels(const TSHandle<ROConfiguration>& config, const xml_rules_routing_rules& resources,
                      std::vector<PSTNTaskChannel::BoardChannelPtr>& boardChannels, ChannelContainer& channels);
  // The channel of one time slot (or analog line) of the group, with its
  // board's trunk when it is the board's first ISDN channel.
  bool makeChannel(const TSHandle<ROConfiguration>& config, const xml_rules_device_group& deviceGroup, unsigned board,
                   unsigned timeSlot, const Dialogic::ChannelImplBase::DeviceManagerPtr& deviceManager,
                   std::vector<PSTNTaskChannel::BoardChannelPtr>& boardChannels,
                   PSTNChannelGroup<PSTNTaskChannel>& group);
  bool processGCExtensionEvent(const DialogicBoardSpecificEvent& event);
  // Hands the event to its channel on the network-interface task; a refusal
  // is logged, as the event is then lost.
  void forward(const DialogicBoardSpecificEvent& event);
  // A voice event for the channel holding the device; "<label> ... discarded"
  // when none does.
  void forwardVoiceEvent(const METAEVENT& event, const char* received, const char* label);
  void processCSTEvent(const METAEVENT& event);
  // Board thread: the wait before an end of playback or record is handed on,
  // in whole milliseconds.
  static void waitNotifyDelay(int delayUs);
  void processVoiceError(const METAEVENT& event);

  CachedLLLogger m_logger;
  Dialogic::ChannelNetIf* m_pChannelNetIf;
  ACE_Time_Value m_waitTimeout = ACE_Time_Value::zero;
  DeviceManagerPtr m_pDevManager;
  // What this runnable registered, and withdraws when it goes.
  const TSHandle<Object> m_hTonePlayerFactory;
  std::unordered_set<std::string> m_isdnChannelNames;
  // The D-channel trunks by the name of their line device.
  std::unordered_map<std::string, std::shared_ptr<ISDNTrunk>> m_isdnTrunks;
  std::string m_strTrunkName;
  std::string m_strChannelName;
  METAEVENT m_metaEvent{};
  bool m_bDChannelMonitoring = false;
  int m_iCSPRecordStoppedNotifyDelayUs = 0;
  int m_iPlaybackStoppedNotifyDelayUs = 0;
};

}  // namespace Quorvel
