// Told of each function a voice device starts whose end the board reports
// as an event (the type of that event: TDX_PLAY, TDX_RECORD, TEC_STREAM...):
// before the start, so that the end can never come first, and again when the
// board refused the start.
#pragma once

namespace Quorvel {

class DialogicFunctionObserver {
public:
  virtual ~DialogicFunctionObserver() = default;
  virtual void functionStarting(int voiceHandle, long endEvent) = 0;
  virtual void functionRefused(int voiceHandle, long endEvent) = 0;
};

}  // namespace Quorvel
