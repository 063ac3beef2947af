// A tone source on a CT-bus time slot of its own, which the PSTN side
// listens to: a media object of the player's own whose ROUT port the first
// start binds to the slot, driven by the same start and stop events as a
// peer's RFC 2833 digit. It runs on its caller's thread. It is bound to the
// board opening it was made in: once the engine has closed that board, the
// player does nothing on the board and gives back nothing to the engine
// (the board and the pools went with the close).
#pragma once

#include <cstdint>

#include <quorvel/CTBusTonePlayer>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>

#include "KTMediaObject.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTMediaEngineImpl;

class KTCTBusTonePlayer : public CTBusTonePlayer, private ObjectWithLogger<LoggingIdLogger> {
public:
  KTCTBusTonePlayer();
  ~KTCTBusTonePlayer() override;
  KTCTBusTonePlayer(const KTCTBusTonePlayer&) = delete;
  KTCTBusTonePlayer& operator=(const KTCTBusTonePlayer&) = delete;

  // Makes the media object and takes a time slot; false when either fails.
  bool initialize(const char* name, KTMediaEngineImpl& engine, const ROConfiguration& config);

  bool getCTBusTimeslot(unsigned long& slot) override;
  bool startPlayingTone(int tone, const Media::Format& format) override;
  // Sets stopped to true in every case: the stop is immediate.
  bool stopPlayingTone(bool& stopped) override;

  QUORVEL_STATIC_MEM_ACCOUNT("KTCTBusTonePlayer")

private:
  bool bind(const Media::Format& format);
  // Whether the board the player was made on is still open; when not,
  // logs that the operation is not done.
  bool onItsBoard(const char* operation) const;

  CountedObjPtr<KTMediaObject, ReferenceCount> m_pMedia;
  Fallible<unsigned int> m_uiTimeslot;
  KTAPI_HANDLE m_hTsst = 0;
  KTMediaEngineImpl* m_pEngine = nullptr;
  std::uint64_t m_uiBoardOpening = 0;
  bool m_bBound = false;
};

}  // namespace Quorvel
