// The echo-cancelling board object of one endpoint of a media call (each
// endpoint has its own, so that two RTP legs of one call each have a
// receive path to the CT bus): its four ports (SIN from the CT bus, SOUT the echo-cancelled
// audio to the RTP connections, RIN from RTP, ROUT to the CT bus) bound to
// RTP connections and CT-bus slots with a count of users each, DTMF and
// fax-tone detection, the software tone disabler, and the tones played on
// ROUT. The board object is opened by the first bind. One thread at a time
// (its owner's) uses it; it takes no lock.
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/EventProcessor>
#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>

#include "KTMediaEvent.h"
#include "KTMediaOpenParameters.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTMediaEngineImpl;

class KTMediaObject : public EventProcessor<KTMediaEvent>, public ObjectWithLogger<LoggingIdLogger> {
public:
  static constexpr std::uint32_t SIN = KTAPI_MEDIA_PORT_SIN;
  static constexpr std::uint32_t SOUT = KTAPI_MEDIA_PORT_SOUT;
  static constexpr std::uint32_t RIN = KTAPI_MEDIA_PORT_RIN;
  static constexpr std::uint32_t ROUT = KTAPI_MEDIA_PORT_ROUT;

  // Opens nothing on the board yet.
  KTMediaObject(const char* callId, KTMediaEngineImpl* engine, KTAPI_HANDLE board, std::uint32_t mediaId);
  ~KTMediaObject() override;

  // Once, before the first bind.
  bool configure(const ROConfiguration& config);
  // Connects one port to a board object (an RTP connection or a TSST) that
  // carries audio of the given payload type.
  bool bind(std::uint32_t port, KTAPI_HANDLE handle, unsigned int payloadType);
  bool unbind(std::uint32_t port, KTAPI_HANDLE handle);
  // Counted per RTP connection on SOUT; the clamping request is not passed
  // on to the board.
  bool enableDTMFToneDetection(std::uint32_t port, bool clamping);
  bool disableDTMFToneDetection(std::uint32_t port);
  bool disableAllToneDetection();
  bool disableEchoCanceller();
  bool disableNLP();
  // The tone of an RFC 2833 event, in a loop on ROUT until stopped.
  bool startPlayingTone(unsigned int event);
  bool stopPlayingTone(unsigned int event);
  // Fax tones (software tone disabler), a kill; RFC 2833 events.
  bool processEvent(const KTMediaEvent& event) override;
  // Closes the board object; everything afterwards is refused.
  void kill();
  bool releaseRessources();
  // Whether the port handle is one of its ports where tones are detected
  // (SOUT, ROUT) on its open board object.
  bool hasTonePort(KTAPI_HANDLE port) const;
  // The board was closed with the object on it, and the engine's pools
  // refilled: nothing is left to close or give back.
  void forgetBoard();

  QUORVEL_STATIC_MEM_ACCOUNT("KTMediaObject")

private:
  struct KTMediaPortData {
    Fallible<unsigned int> m_uiTimeslot;
    std::int32_t m_iBindCount = 0;
    std::int32_t m_iToneDetectionCount = 0;
    bool m_bToneDetectionAllowed = true;
  };

  bool createMediaObject();
  bool enableToneDetection(std::uint32_t port, bool clamping, std::uint32_t toneId);
  bool disableToneDetection(std::uint32_t port, std::uint32_t toneId);
  bool bindObject(KTAPI_HANDLE source, KTAPI_HANDLE destination);
  bool unbindObject(KTAPI_HANDLE source, KTAPI_HANDLE destination);
  KTAPI_HANDLE portHandle(std::uint32_t port) const;
  bool bindSOUT(KTAPI_HANDLE handle, unsigned int payloadType);
  bool unbindSOUT(KTAPI_HANDLE handle);
  // Fax-tone detection on SOUT and ROUT, off, and the disabler with it.
  void stopToneDisabler();
  // The three checks of the DTMF switches.
  bool dtmfPortUsable(std::uint32_t port);
  // An echo-canceller change to the current settings with NLP off and the
  // canceller in the given mode.
  bool modifyEcho(std::uint32_t echoCancellationMode, const char* successText);

  KTMediaEngineImpl* m_pEngine;
  KTAPI_HANDLE m_pKTMediaHandle = 0;
  KTMediaPortData m_SINPort;
  KTMediaPortData m_SOUTPort;
  KTMediaPortData m_ROUTPort;
  KTMediaPortData m_RINPort;
  KTAPI_HANDLE m_pKTBoardInstance;
  std::uint32_t m_uiMediaId;
  KTMediaOpenParameters m_openParameters;
  ToneDisablerMode m_eToneDisablerMode = TONE_DISABLER_DISABLED;
  Fallible<unsigned int> m_DefaultCTBusMediaFormat;
  KTAPI_HANDLE m_hInternalTsst = 0;
  // The one source that SIN listens to, however many users count on it.
  KTAPI_HANDLE m_hSINSource = 0;
  bool m_bKilled = false;
  bool m_bPlayingTone = false;
  bool m_bPlayerStatistics = false;
  bool m_bUseInternalCTBusTimeslot = true;
  KTAPI_ECHO_PARAMS m_currentEchoParameters{};
  KTMediaToneActionTable m_toneActionTable;
};

}  // namespace Quorvel
