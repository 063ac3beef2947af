/*
 * Waits for events from the board software and turns each into a board-specific event for one
 * channel, or drops it. The waiting methods all rely on wrapCurrent, which reads whatever event
 * the last successful sr_waitevt made current, so it must directly follow such a wait. GlobalCall
 * events take their channel name from the line's user attribute, while the others are matched
 * against the registered voice routes.
 */
#include "DialogicTestBoardLoop.h"

#include <dlgsim/dx.h>
#include <dlgsim/ec.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>

#include "DialogicIEBlock.h"

namespace Quorvel::Testing {

std::unique_ptr<DialogicBoardSpecificEvent> DialogicTestBoardLoop::next(std::chrono::milliseconds bound) {
  if (sr_waitevt(static_cast<long>(bound.count())) != 0) return nullptr;
  return wrapCurrent();
}

bool DialogicTestBoardLoop::runOne(const Handler& handler, std::chrono::milliseconds bound) {
  const std::unique_ptr<DialogicBoardSpecificEvent> event = next(bound);
  if (event == nullptr) return false;
  handler(*event);
  return true;
}

std::size_t DialogicTestBoardLoop::runQueued(const Handler& handler) {
  std::size_t handed = 0;
  while (sr_waitevt(0) == 0) {
    const std::unique_ptr<DialogicBoardSpecificEvent> event = wrapCurrent();
    // A dropped event is not counted but does not stop the draining: two line events with an
    // unrouted voice event between them give 2.
    if (event == nullptr) continue;
    handler(*event);
    ++handed;
  }
  return handed;
}

std::unique_ptr<DialogicBoardSpecificEvent> DialogicTestBoardLoop::wrapCurrent() const {
  METAEVENT event{};
  if (gc_GetMetaEvent(&event) != 0) return nullptr;
  if ((event.flags & GCME_GC_EVENT) == 0) {
    // Type 0, TDX_CST and TEC_VAD go straight to the routing, without m_ends being asked.
    const bool mayEnd = event.evttype != 0 && event.evttype != TDX_CST && event.evttype != TEC_VAD;
    if (mayEnd && m_ends && !m_ends(event)) return nullptr;
    const auto channel = m_voiceChannels.find(static_cast<int>(event.evtdev));
    if (channel != m_voiceChannels.end())
      return std::make_unique<DialogicBoardSpecificEvent>(channel->second.c_str(), event);
    // The device name is consulted only when no route exists for the handle, so a route by handle
    // wins.
    const char* deviceName = ATDV_NAMEP(static_cast<int>(event.evtdev));
    const auto named = m_voiceChannelsByName.find(deviceName != nullptr ? deviceName : "");
    if (named == m_voiceChannelsByName.end()) return nullptr;
    return std::make_unique<DialogicBoardSpecificEvent>(named->second.c_str(), event);
  }
  const char* name = event.usrattr != nullptr ? static_cast<const char*>(event.usrattr) : "";
  PSTNISDNInformationElementList elements;
  if (m_isdnChannels.count(name) != 0) retrieveISDNInformationElements(event, elements);
  if (elements.empty()) return std::make_unique<DialogicBoardSpecificEvent>(name, event);
  return std::make_unique<DialogicBoardSpecificEventWithIE>(name, event, elements);
}

}  // namespace Quorvel::Testing
