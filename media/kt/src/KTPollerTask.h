// The two tasks of the KeyTrunk engine that ask the board for news, each on
// a timer of its own: the board event poller calls the board poll every
// 50 ms, and the tone poller is the task that fetches the detected tones.
#pragma once

#include <quorvel/StaticReactorTaskImpl>

#include "ktsim/ktapi.h"

namespace Quorvel {

class KTPollerTask : public StaticReactorTaskImpl {
public:
  KTPollerTask();
  ~KTPollerTask() override;

  // Before start: the board to poll; 0 polls nothing.
  void setBoardInstance(KTAPI_HANDLE boardInstance) { m_boardInstance = boardInstance; }

protected:
  void onSvcEntry() override;
  void handleMOCallStop() override;

private:
  class KTPoller;

  KTAPI_HANDLE m_boardInstance = 0;
  long m_timerID = -1;
};

// The detected tones reach their media calls through the engine's event
// processing; until the board reports tones, the tone poller only runs.
class KTTonePollerTask : public StaticReactorTaskImpl {
public:
  KTTonePollerTask();
  ~KTTonePollerTask() override;

  bool initialize(KTAPI_HANDLE boardInstance);

protected:
  void onSvcEntry() override;
};

}  // namespace Quorvel
