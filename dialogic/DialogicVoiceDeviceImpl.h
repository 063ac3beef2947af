// A voice channel of a board as a media device: made and given its handle
// by the device factory, configured and used by the device manager's thread.
#pragma once

#include <dlgsim/dx.h>

#include <memory>
#include <utility>

#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>

#include "DialogicVoiceDevice.h"

namespace Quorvel {

class DialogicVoiceDeviceImpl : public virtual DialogicVoiceDevice,
                                public ObjectWithLogger<LoggingIdLogger> {
public:
  ~DialogicVoiceDeviceImpl() override;

  bool configure(const TSHandle<ROConfiguration>& config) override;
  RoutingType getRoutingType() const override { return eROUTING_FIXED; }
  const Dialogic::FeatureTable& getFeatureTable() const override { return m_featureTable; }
  Dialogic::BoardFamily getBoardFamily() const override { return m_eBoardFamily; }
  const char* getName() const override { return m_hVoiceDev.getDeviceName(); }
  bool hasCTBus() const override { return m_lXmitTimeSlot.valid(); }
  bool getXmitSlot(long& slot) const override;
  bool getState(long& state) const override;

  Dialogic::VoiceDeviceH getHandle() const override { return m_hVoiceDev.changeOwnership(false); }
  bool isFullDuplex() const override { return false; }
  bool addToEventMask(unsigned bits) override;
  bool clearFromEventMask(unsigned bits) override;
  bool resetEventMask() override;
  bool enableDTMFNotification() override;
  bool disableDTMFNotification() override;
  bool isIdle() const override;
  bool getCallerID(std::string& callerId) const override;
  // The text of the country file holds the tone; only the ring-back is known.
  bool buildTone(int toneId, const std::string& cdpText) override;
  bool addTones(const Dialogic::GTDHash& tones) override;
  bool startPlayback(const AudioCallbackPtr& audio) override;
  bool startRecord(const AudioCallbackPtr& audio) override;
  bool stopPlayback() override;
  bool stopRecord() override;
  void setFunctionObserver(std::shared_ptr<DialogicFunctionObserver> observer) override {
    m_pFunctionObserver = std::move(observer);
  }

protected:
  DialogicVoiceDeviceImpl();

  void setBoardFamily(Dialogic::BoardFamily family) { m_eBoardFamily = family; }
  bool setDefaultEventMask(unsigned mask);
  bool setHandle(const Dialogic::VoiceDeviceH& handle);
  bool configureCommonParams(const TSHandle<ROConfiguration>& config);
  bool startPlaybackCommon(const AudioCallbackPtr& audio);
  // A transfer buffer size of the channel.
  bool setBufferSize(unsigned long parameter, const char* name, int& size);
  bool setEventMask();
  std::string getStateString() const;
  // "<number> <message>" of the channel's last error.
  std::string lastError() const;
  // The user-I/O routines find the transfer's audio through the handle.
  DX_IOTT* transferTable(const AudioCallbackPtr& audio);
  DX_XPB* transferFormat(Media::Format::Type type);
  // Kept until the next transfer starts, so the board's last user-I/O call
  // after an asynchronous stop still reaches live audio.
  // One user-I/O entry to the end of the data, 8-bit mu-law at 8 kHz.
  static void initUserTransfer(DX_IOTT& table, DX_XPB& format);
  // Closing ends any transfer before the audio it reads goes.
  void closeHandle();
  void keepAudio(const AudioCallbackPtr& audio) { m_hAudioCallback = audio; }
  // A function of the board that ends with `endEvent`, told to the observer
  // around the start: true when the board took it.
  template <class Start>
  bool startFunction(long endEvent, Start start) {
    const int handle = m_hVoiceDev;
    if (m_pFunctionObserver) m_pFunctionObserver->functionStarting(handle, endEvent);
    const bool started = start() != -1;
    if (!started && m_pFunctionObserver) m_pFunctionObserver->functionRefused(handle, endEvent);
    return started;
  }

  int m_iWriteFrameSize = 0;
  bool m_bPlaybackActive = false;
  bool m_bRecordActive = false;
  bool m_bInputAGC = false;

private:
  bool stop(bool& active, const char* what);

  AudioCallbackPtr m_hAudioCallback;
  std::shared_ptr<DialogicFunctionObserver> m_pFunctionObserver;
  Dialogic::VoiceDeviceH m_hVoiceDev;
  Dialogic::FeatureTable m_featureTable;
  Dialogic::BoardFamily m_eBoardFamily = Dialogic::BoardFamily_undef;
  Fallible<long> m_lXmitTimeSlot;
  int m_iReadFrameSize = 0;
  DX_IOTT m_iott{};
  DX_XPB m_xpb{};
  Fallible<unsigned> m_uiDxDefaultEventMask;
  Fallible<unsigned> m_uiDxEventMask;
};

}  // namespace Quorvel
