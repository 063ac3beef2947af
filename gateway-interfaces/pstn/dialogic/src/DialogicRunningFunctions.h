// The functions the board runs on pooled voice devices and has not yet
// reported ended, each with the loan of the device that started it. A
// device given back while functions of its loan still run is held back:
// it goes to the pool only when the last of them has ended, so that its
// next holder neither finds it busy nor gets an end that is not its own.
// An end of an earlier loan (after a refused stop or a failure ended the
// wait) is told apart, for the board thread to drop.
//
// Shared with the voice devices, which report their starts and may outlive
// the manager; its own lock makes each step atomic between the board thread
// and the threads that start functions and give devices back.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "DialogicDeviceHandleDefs.h"
#include "DialogicFunctionObserver.h"

namespace Quorvel {

class DialogicRunningFunctions : public DialogicFunctionObserver {
public:
  // Stands for an end of any type: what a busy device that reported nothing
  // was doing, or what ran beside a function that failed.
  static constexpr long kAnyEnd = 0;

  enum class End { Unknown, Current, Stale };

  void functionStarting(int voiceHandle, long endEvent) override;
  void functionRefused(int voiceHandle, long endEvent) override;

  // The device is given back: true when it is held back (until its
  // functions end; `busy` says that it runs one it did not report), false
  // when it may be pooled now, which ends its loan.
  bool holdBack(int voiceHandle, const MediaDeviceHandle& device, bool busy);
  // The end of a function of the device; `out_toPool` gets the held-back
  // device when that was the last of its loan.
  End ended(int voiceHandle, long endEvent, MediaDeviceHandle& out_toPool);
  // Nothing more of the loan will end (a refused stop): the held-back
  // device, if any, to be pooled now.
  MediaDeviceHandle abandon(int voiceHandle);
  // A function of the device failed (TDX_ERROR, which says not which): its
  // loan awaits one end fewer, of any type; the held-back device when that
  // was the last.
  MediaDeviceHandle failed(int voiceHandle);
  // The manager closes: nothing is held back any more.
  void clear();

private:
  struct Running {
    long endEvent;
    unsigned loan;
  };
  struct Device {
    unsigned loan = 0;
    std::vector<Running> running;
    MediaDeviceHandle heldBack;
    bool loanRuns() const;
  };
  // The caller holds m_lock; the loan ends, the held-back device is handed over.
  static MediaDeviceHandle endLoan(Device& device);
  // The caller holds m_lock: what the loan guessed is forgotten, and it ends.
  static MediaDeviceHandle abandon(Device& device);

  std::mutex m_lock;
  std::unordered_map<int, Device> m_devices;
};

}  // namespace Quorvel
