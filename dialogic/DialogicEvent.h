// A board software event (GlobalCall or SRL meta event) as a PSTN event: a
// private copy of the record, of its data block and of the result
// information read when it was made, so that it can be read on another
// thread after the board software has moved on.
#pragma once

#include <ostream>

#include <dlgsim/gc.h>

#include <quorvel/StaticMemAllocator>
#include <quorvel/ToneDetector>

#include "DialogicObjects.h"
#include "PSTNChannelEvent.h"
#include "PSTNISDNInformationElement.h"

namespace Quorvel {

class DialogicEvent : public PSTNChannelEvent {
public:
  DialogicEvent(PSTNEvent::EventType type, const char* channelName, const METAEVENT& event);
  DialogicEvent(PSTNEvent::EventType type, const DialogicEvent& other);
  DialogicEvent(const DialogicEvent& other);
  DialogicEvent& operator=(const DialogicEvent&) = delete;
  ~DialogicEvent() override;

  // The data pointer is the event's own copy when it carried data.
  const METAEVENT& getMetaEvent() const { return m_metaEvent; }
  long getDialogicEvtType() const { return m_metaEvent.evttype; }
  bool isGcInfoValid() const { return m_bGcInfoValid; }
  // Both assert that the information is valid.
  const GC_INFO& getGCInfo() const;
  int getResultValue() const;

  DialogicEvent* clone() const override { return new DialogicEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

  // Allocated as a Quorvel::Object: nothing is booked to this account.
  static const char* getMemAccountName() { return "DialogicEvent"; }

protected:
  static const METAEVENT& getNullMetaEvent();
  // A heap copy of the data block; a failed copy leaves no data (null, 0).
  static void cloneMetaEvent(const METAEVENT& from, METAEVENT& to);
  static void freeMetaEvent(METAEVENT& event);

private:
  METAEVENT m_metaEvent;
  Dialogic::GcInfoCopy m_gcInfo;
  bool m_bGcInfoValid;
};

class DialogicBoardSpecificEvent : public DialogicEvent {
public:
  DialogicBoardSpecificEvent(const char* channelName, const METAEVENT& event)
      : DialogicEvent(eBOARD_SPECIFIC, channelName, event) {}
  DialogicBoardSpecificEvent(const DialogicBoardSpecificEvent& other) = default;

  DialogicBoardSpecificEvent* clone() const override { return new DialogicBoardSpecificEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("DialogicBoardSpecificEvent")
};

class DialogicBoardSpecificEventWithIE : public DialogicBoardSpecificEvent {
public:
  // The list is copied, its elements shared.
  DialogicBoardSpecificEventWithIE(const char* channelName, const METAEVENT& event,
                                   const PSTNISDNInformationElementList& elements)
      : DialogicBoardSpecificEvent(channelName, event),
        m_ieList(elements) {}
  DialogicBoardSpecificEventWithIE(const DialogicBoardSpecificEventWithIE& other) = default;

  const PSTNISDNInformationElementList& getISDNInformationElements() const { return m_ieList; }

  DialogicBoardSpecificEventWithIE* clone() const override { return new DialogicBoardSpecificEventWithIE(*this); }
  std::ostream& write(std::ostream& os) const override;

  QUORVEL_STATIC_MEM_ACCOUNT("DialogicBoardSpecificEventWithIE")

private:
  PSTNISDNInformationElementList m_ieList;
};

class DialogicBoardSpecificToneEvent : public DialogicBoardSpecificEvent {
public:
  DialogicBoardSpecificToneEvent(const char* channelName, const METAEVENT& event, ToneDetector::ToneType toneType,
                                 unsigned int toneId, bool toneOn)
      : DialogicBoardSpecificEvent(channelName, event),
        m_eToneType(toneType),
        m_bToneON(toneOn),
        m_uiToneId(toneId) {}
  DialogicBoardSpecificToneEvent(const DialogicBoardSpecificToneEvent& other) = default;

  ToneDetector::ToneType getToneType() const { return m_eToneType; }
  bool isToneON() const { return m_bToneON; }
  unsigned getToneId() const { return m_uiToneId; }

  DialogicBoardSpecificToneEvent* clone() const override { return new DialogicBoardSpecificToneEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

  QUORVEL_STATIC_MEM_ACCOUNT("DialogicBoardSpecificToneEvent")

private:
  ToneDetector::ToneType m_eToneType;
  bool m_bToneON;
  std::uint32_t m_uiToneId;
};

}  // namespace Quorvel

// "gc_evt_data=(type=GCEV_OFFERED, linedev=12, crn=0x0000002A)"
std::ostream& operator<<(std::ostream& os, const METAEVENT& event);
