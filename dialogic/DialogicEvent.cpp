/*
 * Keeps a board event readable after the board software has reused its own storage. The
 * constructor that takes a raw record fetches the result information and duplicates the data
 * block; copies and clones duplicate what the source event holds instead of asking the library
 * again. Each event therefore owns its own block, which its destructor frees. The write() methods
 * print the common part first and then add what their class holds.
 */
#include "DialogicEvent.h"

#include <cstdlib>
#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/HexValue>

#include "DialogicHelperMethods.h"

namespace Quorvel {

namespace {

// Made when the library is loaded.
const Logger g_eventLogger("quorvel.pstn.DialogicEvent");

// Starts zeroed, so the structure is defined even when the library has nothing for this event and
// valid comes back false.
GC_INFO resultInfoOf(const METAEVENT& event, bool& valid) {
  GC_INFO info{};
  valid = getGcInfo(event, info);
  return info;
}

}  // namespace

DialogicEvent::DialogicEvent(PSTNEvent::EventType type, const char* channelName, const METAEVENT& event)
    : PSTNChannelEvent(type, channelName), m_metaEvent{}, m_bGcInfoValid(false) {
  // The texts are copied now: the board software frees them at this
  // thread's next GlobalCall call, long before another thread prints them.
  const GC_INFO info = resultInfoOf(event, m_bGcInfoValid);
  if (m_bGcInfoValid) m_gcInfo = Dialogic::GcInfoCopy(info);
  cloneMetaEvent(event, m_metaEvent);
}

DialogicEvent::DialogicEvent(PSTNEvent::EventType type, const DialogicEvent& other)
    : PSTNChannelEvent(type, other.getChannelName()),
      m_metaEvent{},
      m_gcInfo(other.m_gcInfo),
      m_bGcInfoValid(other.m_bGcInfoValid) {
  cloneMetaEvent(other.m_metaEvent, m_metaEvent);
}

// PSTNEvent is a virtual base and must be named here: otherwise it would be default-constructed
// instead of copied from the other event.
DialogicEvent::DialogicEvent(const DialogicEvent& other)
    : PSTNEvent(other),
      PSTNChannelEvent(other),
      m_metaEvent{},
      m_gcInfo(other.m_gcInfo),
      m_bGcInfoValid(other.m_bGcInfoValid) {
  cloneMetaEvent(other.m_metaEvent, m_metaEvent);
}

DialogicEvent::~DialogicEvent() { freeMetaEvent(m_metaEvent); }

const GC_INFO& DialogicEvent::getGCInfo() const {
  // An event without result information is reported, and the call still returns the stored copy;
  // check isGcInfoValid() first.
  if (!m_bGcInfoValid) Assertion::report("m_bGcInfoValid == true", g_eventLogger, "DialogicEvent", __LINE__);
  return m_gcInfo.get();
}

int DialogicEvent::getResultValue() const { return getGCInfo().gcValue; }

std::ostream& DialogicEvent::write(std::ostream& os) const {
  PSTNChannelEvent::write(os);
  if (!os.good()) return os;
  os << " " << m_metaEvent;
  if (m_bGcInfoValid) os << std::endl << m_gcInfo.get();
  return os;
}

const METAEVENT& DialogicEvent::getNullMetaEvent() {
  static const METAEVENT null{};
  return null;
}

// Afterwards a positive evtlen means that the block belongs to the target, and freeMetaEvent()
// relies on this. The target's old block is not freed, so it must hold none.
void DialogicEvent::cloneMetaEvent(const METAEVENT& from, METAEVENT& to) {
  std::memcpy(&to, &from, sizeof to);
  // Without a data block the fields stay as copied. A pointer that came with length 0 is then
  // still the sender's, and freeMetaEvent() leaves it alone.
  if (from.evtlen <= 0 || from.evtdatap == nullptr) return;
  void* copy = std::malloc(static_cast<std::size_t>(from.evtlen));
  if (copy != nullptr) std::memcpy(copy, from.evtdatap, static_cast<std::size_t>(from.evtlen));
  to.evtdatap = copy;
  // Length and pointer change together, so a failed allocation cannot leave a length that promises
  // data.
  to.evtlen = copy != nullptr ? from.evtlen : 0;
}

void DialogicEvent::freeMetaEvent(METAEVENT& event) {
  // Clearing the length below makes a second call harmless.
  if (event.evtlen <= 0) return;
  std::free(event.evtdatap);
  event.evtdatap = nullptr;
  event.evtlen = 0;
}

std::ostream& DialogicBoardSpecificEventWithIE::write(std::ostream& os) const {
  DialogicEvent::write(os);
  for (std::size_t i = 0; i < m_ieList.size(); ++i) {
    os << "\nIE[" << i << "]=";
    m_ieList[i]->write(os);
  }
  return os;
}

std::ostream& DialogicBoardSpecificToneEvent::write(std::ostream& os) const {
  DialogicEvent::write(os);
  return os << "\nToneType = " << ToneDetector::getToneTypeString(m_eToneType) << " Tone ID = " << m_uiToneId
            << (m_bToneON ? " (tone ON)" : " (tone OFF)");
}

}  // namespace Quorvel

std::ostream& operator<<(std::ostream& os, const METAEVENT& event) {
  os << "gc_evt_data=(type=" << Quorvel::Dialogic::getGcMetaEvtTypeString(event.evttype, event.flags);
  // The code is printed only when the block holds at least a whole unsigned short; other events go
  // without this part.
  if ((event.flags & 1) == 0 && event.evttype == TDX_CST && event.evtdatap != nullptr &&
      event.evtlen >= static_cast<long>(sizeof(unsigned short))) {
    unsigned short code = 0;
    // Copied out byte by byte, as the block is untyped memory that need not be aligned for a
    // short.
    std::memcpy(&code, event.evtdatap, sizeof code);
    os << ", cst_event=" << Quorvel::Dialogic::getDxCSTEventString(code);
  }
  return os << ", linedev=" << event.linedev << ", crn=" << Quorvel::HexValue(static_cast<unsigned long>(event.crn))
            << ")";
}
