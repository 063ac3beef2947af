// The board thread of the channel tests: waits on the simulated board
// software for its next event and wraps it as the board runnable does, a
// board-specific event for the channel named by the line's user attribute
// (an ISDN channel's event with the elements of its message, when there
// are any), then hands it on, typically to a channel's processEvent. Voice
// events go to the channel their device was routed to; others are dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "DialogicEvent.h"

namespace Quorvel::Testing {

class DialogicTestBoardLoop {
public:
  using Handler = std::function<void(const DialogicBoardSpecificEvent&)>;

  // The channels whose events carry the elements of their message.
  void addIsdnChannel(const std::string& name) { m_isdnChannels.insert(name); }
  // The events of the voice device go to the channel, as those of a held
  // signalling device do.
  void routeVoiceDevice(int device, const std::string& channel) { m_voiceChannels[device] = channel; }
  // The same for a voice device known by name, whoever opened it.
  void routeVoiceDeviceNamed(const std::string& device, const std::string& channel) {
    m_voiceChannelsByName[device] = channel;
  }

  // The ends of the voice devices' functions go to `ends` first, as the
  // board thread gives them to the device manager: one it answers false
  // for (an earlier holder's) goes no further.
  void tellEndsTo(std::function<bool(const METAEVENT&)> ends) { m_ends = std::move(ends); }

  // The next event, waited for up to the bound; null when none came or it
  // is not a GlobalCall event.
  std::unique_ptr<DialogicBoardSpecificEvent> next(std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Hands the next event on; false when there was none for a channel.
  bool runOne(const Handler& handler, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Hands on every event already queued, waiting for none; how many.
  std::size_t runQueued(const Handler& handler);

private:
  // The thread's current event, wrapped; null for a voice event.
  std::unique_ptr<DialogicBoardSpecificEvent> wrapCurrent() const;

  std::function<bool(const METAEVENT&)> m_ends;
  std::set<std::string> m_isdnChannels;
  std::map<int, std::string> m_voiceChannels;
  std::map<std::string, std::string> m_voiceChannelsByName;
};

}  // namespace Quorvel::Testing
