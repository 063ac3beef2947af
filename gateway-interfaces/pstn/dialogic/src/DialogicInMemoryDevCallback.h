// What the board event loop tells an in-memory media device about its voice
// devices: their transfers ended, or a digit or tone was heard.
#pragma once

namespace Quorvel {

class DialogicInMemoryDevCallback {
public:
  virtual ~DialogicInMemoryDevCallback() = default;

  virtual bool playbackStopped() = 0;
  virtual bool recordStopped() = 0;
  // The digit as its RFC 2833 telephony-event number.
  virtual bool dtmfDetected(int digit) = 0;
  virtual bool toneDetected(int toneId) = 0;
};

}  // namespace Quorvel
