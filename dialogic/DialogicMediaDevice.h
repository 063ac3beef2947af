// A device of a Dialogic board as the gateway's media layer sees it.
#pragma once

#include <quorvel/Object>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

#include "DialogicDefs.h"
#include "DialogicObjects.h"

namespace Quorvel {

class DialogicMediaDevice : public virtual Object {
public:
  // Flexibly routable devices can be routed either way on the bus.
  enum RoutingType : int { eROUTING_FIXED = 0, eROUTING_FLEXIBLE = 2 };

  virtual bool configure(const TSHandle<ROConfiguration>& config) = 0;
  virtual RoutingType getRoutingType() const = 0;
  virtual bool routingTypeIsFlexible() const { return getRoutingType() == eROUTING_FLEXIBLE; }
  virtual const Dialogic::FeatureTable& getFeatureTable() const = 0;
  virtual Dialogic::BoardFamily getBoardFamily() const = 0;
  virtual const char* getName() const = 0;
  virtual bool hasCTBus() const = 0;
  virtual bool getXmitSlot(long& slot) const = 0;
  virtual bool getState(long& state) const = 0;
};

}  // namespace Quorvel
