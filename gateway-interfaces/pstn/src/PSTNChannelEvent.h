// Events of the board side: the board as a whole, and one channel, found
// by its name, with the payloads the board hands over with an offered call
// or a signalling event.
#pragma once

#include <string>

#include <quorvel/CallLegInfo>
#include <quorvel/CountedObjPtr>
#include <quorvel/OtherSignalingEvent>

#include "PSTNEvent.h"

namespace Quorvel {

class PSTNBoardEvent : public virtual PSTNEvent, private PSTNEventImpl {
public:
  explicit PSTNBoardEvent(EventType type) : PSTNEventImpl(type) {}

  PSTNBoardEvent* clone() const override { return new PSTNBoardEvent(*this); }
};

class PSTNChannelEvent : public PSTNBoardEvent {
public:
  PSTNChannelEvent(EventType type, const char* channelName)
      : PSTNBoardEvent(type), m_strChannelName(channelName != nullptr ? channelName : "") {}

  const char* getChannelName() const { return m_strChannelName.c_str(); }

  PSTNChannelEvent* clone() const override { return new PSTNChannelEvent(*this); }
  // The type's name, then " chName=" and the channel's.
  std::ostream& write(std::ostream& os) const override;

private:
  std::string m_strChannelName;
};

// The leg information of an offered call. The board thread drops its
// original while the task uses a clone, so the count that the copies share
// is thread-safe.
class PSTNChannelWithLegInfoEvent : public PSTNChannelEvent {
public:
  using LegInfoPtr = CountedObjPtr<CallLegInfo, TSReferenceCount>;

  // Takes the leg information.
  PSTNChannelWithLegInfoEvent(int type, const char* channelName, CallLegInfo* legInfo)
      : PSTNChannelEvent(static_cast<EventType>(type), channelName), m_pLegInfo(legInfo) {}

  const LegInfoPtr& getLegInfo() const { return m_pLegInfo; }

  PSTNChannelWithLegInfoEvent* clone() const override { return new PSTNChannelWithLegInfoEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  LegInfoPtr m_pLegInfo;
};

// Shared by its copies as the leg information is, for the same reason.
class PSTNOtherSignalingChannelEvent : public PSTNChannelEvent {
public:
  using SignalingEventPtr = CountedObjPtr<Call::OtherSignalingEvent, TSReferenceCount>;

  // Takes the signalling event, which may be null.
  PSTNOtherSignalingChannelEvent(const char* channelName, Call::OtherSignalingEvent* event)
      : PSTNChannelEvent(eBOARD_OTHER_SIGNALING_EVENT, channelName), m_pEvent(event) {}

  const SignalingEventPtr& getOtherSignalingEvent() const { return m_pEvent; }

  PSTNOtherSignalingChannelEvent* clone() const override { return new PSTNOtherSignalingChannelEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  SignalingEventPtr m_pEvent;
};

}  // namespace Quorvel
