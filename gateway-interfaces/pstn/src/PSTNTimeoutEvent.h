// A state timer of a channel machine that expired.
#pragma once

#include <quorvel/TimeoutEvent>

#include "PSTNEvent.h"

namespace Quorvel {

class PSTNTimeoutEvent : public virtual PSTNEvent, public TimeoutEvent {
public:
  PSTNTimeoutEvent(const ACE_Time_Value& timeValue, const TimeoutData* data) : TimeoutEvent(timeValue, data) {}

  EventType getType() const override { return eTIMEOUT; }
  PSTNTimeoutEvent* clone() const override { return new PSTNTimeoutEvent(*this); }
  // "eTIMEOUT".
  std::ostream& write(std::ostream& os) const override { return PSTNEvent::write(os); }
};

}  // namespace Quorvel
