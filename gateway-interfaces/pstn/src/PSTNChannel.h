// A telephone line of a board as the network interface sees it: a name, a
// direction, and its place in the hunting order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <quorvel/Object>

namespace Quorvel {

class PSTNChannel : public virtual Object {
public:
  enum Direction : std::int32_t {
    IN = 0,
    OUT = 1,
    BIDIR = 2,
    UNDEF_DIRECTION = 3,   // not set
  };

  // Hunting order "linear": the channels in their own order.
  struct AscendingLinearComparator {
    template <class P>
    bool operator()(const P& a, const P& b) const {
      return a->comesBefore(*b);
    }
  };
  // Hunting order "reverse linear".
  struct ReverseLinearComparator {
    template <class P>
    bool operator()(const P& a, const P& b) const {
      return b->comesBefore(*a);
    }
  };

  ~PSTNChannel() override = default;

  virtual bool availableForOutCall() const = 0;
  virtual const char* getName() const = 0;
  // The name shown to operators.
  virtual const char* getDisplayName() const = 0;
  virtual Direction getDirection() const = 0;
  virtual void setName(const char* name) = 0;
  virtual void setDirection(Direction direction) = 0;
  // Whether this channel precedes the other in the hunting order.
  virtual bool comesBefore(const PSTNChannel& other) const = 0;

  // "IN", "OUT", "BIDIR", "?" when not set, empty for any other value.
  static const char* directionString(Direction direction);
};

// "(<name>,<direction>)".
std::ostream& operator<<(std::ostream& os, const PSTNChannel& channel);

// Name and direction held by value.
class PSTNChannelImpl : public virtual PSTNChannel {
public:
  PSTNChannelImpl() = default;
  PSTNChannelImpl(const char* name, Direction direction) : m_strName(name != nullptr ? name : ""), m_direction(direction) {}

  const char* getName() const override { return m_strName.c_str(); }
  // Through the virtual getName, so that a subclass's name shows.
  const char* getDisplayName() const override { return getName(); }
  Direction getDirection() const override { return m_direction; }
  void setName(const char* name) override { m_strName = name != nullptr ? name : ""; }
  void setDirection(Direction direction) override { m_direction = direction; }

private:
  std::string m_strName;
  Direction m_direction = UNDEF_DIRECTION;
};

}  // namespace Quorvel
