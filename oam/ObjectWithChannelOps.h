// How a channel operation chooses its channels: a matcher of channel
// names. The object that performs the operations is the PSTN network
// interface's.
#pragma once

#include <memory>

#include <quorvel/BoostRegex>
#include <quorvel/Object>

namespace Quorvel {

class ObjectWithChannelOps {
public:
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
