// A voice channel with continuous speech processing: echo-cancelled record
// that may run beside a playback.
#pragma once

#include <dlgsim/dx.h>

#include "DialogicVoiceDeviceImpl.h"

namespace Quorvel {

class DialogicCSPVoiceDeviceImpl : public virtual DialogicVoiceDeviceImpl {
public:
  DialogicCSPVoiceDeviceImpl();
  ~DialogicCSPVoiceDeviceImpl() override;

  bool configure(const TSHandle<ROConfiguration>& config) override;
  bool isFullDuplex() const override { return true; }
  bool startPlayback(const AudioCallbackPtr& audio) override;
  bool startRecord(const AudioCallbackPtr& audio) override;
  bool stopPlayback() override;
  bool stopRecord() override;

private:
  bool setEcParameter(unsigned long parameter, const char* name, int value);
  bool ecStop(int type, const char* what);

  bool m_bEchoCancel = true;
  bool m_bNLP = false;
  int m_iNumTaps = 0;
  bool m_bVADInitiated = false;
  DX_IOTT m_ecIott{};
  DX_XPB m_ecXpb{};
  // The record stream's audio, kept as the playback's is (both may run).
  AudioCallbackPtr m_hRecordAudio;
};

}  // namespace Quorvel
