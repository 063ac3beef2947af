// Plays a tone toward a telephone line: the line's network device listens
// to the time slot of a CT-bus tone player, which plays the tone there.
#pragma once

#include <functional>
#include <string>

#include <quorvel/CTBusTonePlayer>
#include <quorvel/CountedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MediaFormat>
#include <quorvel/Object>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ReferenceCount>

namespace Quorvel {

class DialogicTonePlayer : public virtual Object, public ObjectWithLogger<LoggingIdLogger> {
public:
  DialogicTonePlayer();
  DialogicTonePlayer(const DialogicTonePlayer& other) = default;
  DialogicTonePlayer& operator=(const DialogicTonePlayer& other) = default;
  ~DialogicTonePlayer() override;

  // Called each time the player makes the line listen to it, or no more.
  using LineRouted = std::function<void()>;

  // Takes the player; the identifier becomes the call id of the lines logged.
  bool initialize(const std::string& id, int networkHandle, CTBusTonePlayer* player, LineRouted lineRouted = {});
  bool startTone(int toneId);
  bool continueTone();
  // completedSynch is false when the player finishes its stop later.
  bool stopTone(bool& completedSynch);
  void releaseResource();

private:
  bool unlistenNetworkDevice();

  CountedObjPtr<CTBusTonePlayer, ReferenceCount> m_pPlayer;
  int m_iNetworkHandle = 0;
  LineRouted m_lineRouted;
  bool m_bPlaying = false;
  int m_iToneId = 0;
  Media::Format m_format{Media::Format::pcmu, 8000, 1};
};

}  // namespace Quorvel
