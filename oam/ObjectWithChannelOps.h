// An object that applies channel operations (the PSTN network interface),
// and how an operation chooses its channels: a matcher of channel names.
#pragma once

#include <memory>

#include <quorvel/BoostRegex>
#include <quorvel/Object>

#include "ChannelOpType.h"
#include "OpStatusWithErrorCallback.h"

namespace Quorvel {

class ObjectWithChannelOps {
public:
  class ChannelMatch;

  virtual ~ObjectWithChannelOps() = default;

  // Applies the operation to every channel the selector accepts; takes the
  // selector and the callback (which may be null). True when the operation
  // was launched; its result reaches the callback later.
  virtual bool channelOp(ChannelOpType type, ChannelMatch* selector, OpStatusWithErrorCallback* callback) = 0;

  // Whether an operation applies to the channel of that name.
  class ChannelMatch : public virtual Object {
  public:
    virtual bool operator()(const char* channelName) const = 0;
  };

  // Channels whose name the expression matches anywhere (anchors give
  // whole-name matching).
  class ChannelRegexMatch : public ChannelMatch {
  public:
    // False, and no expression held, when it does not compile.
    bool initialize(const char* expression);
    // False without an expression.
    bool operator()(const char* channelName) const override;

  private:
    std::unique_ptr<BoostRegex> m_nameRegex;
  };
};

}  // namespace Quorvel
