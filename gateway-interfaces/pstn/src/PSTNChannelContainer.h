// The channels of a board, by device group: the board plug-in fills the
// container as it creates its lines, then hands it to the network
// interface. Each group keeps its channels in its hunting order.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/Object>

#include "PSTNChannel.h"

namespace Quorvel {

template <class T>
class PSTNChannelGroup : public virtual Object {
public:
  using ChannelPtr = CountedObjPtr<T, ReferenceCount>;

  // A position in the group's order.
  class IteratorAdapter {
  public:
    virtual ~IteratorAdapter() = default;
    virtual void next() = 0;
    virtual bool equals(const IteratorAdapter& other) const = 0;
    virtual const ChannelPtr& current() const = 0;
  };

  PSTNChannelGroup(const char* name, PSTNChannel::Direction direction) : m_strName(name), m_direction(direction) {}

  const char* getName() const { return m_strName.c_str(); }
  PSTNChannel::Direction getDirection() const { return m_direction; }

  // Gives the channel the group's direction; false, and the channel left
  // out, when the order places it level with one already there.
  virtual bool addChannel(const ChannelPtr& channel) = 0;
  virtual std::size_t getNumChannels() const = 0;
  virtual std::unique_ptr<IteratorAdapter> begin() const = 0;
  virtual std::unique_ptr<IteratorAdapter> end() const = 0;

  // Visits the channels in the group's order.
  template <class F>
  void forEachChannel(F visit) const {
    const auto last = end();
    for (auto it = begin(); !it->equals(*last); it->next()) visit(it->current());
  }

private:
  std::string m_strName;
  PSTNChannel::Direction m_direction;
};

// A group ordered by Comparator (PSTNChannel::AscendingLinearComparator
// for "linear", PSTNChannel::ReverseLinearComparator for "reverse linear").
template <class T, class Comparator>
class PSTNChannelGroupImpl : public PSTNChannelGroup<T> {
public:
  using typename PSTNChannelGroup<T>::ChannelPtr;
  using typename PSTNChannelGroup<T>::IteratorAdapter;

  using PSTNChannelGroup<T>::PSTNChannelGroup;

  bool addChannel(const ChannelPtr& channel) override {
    channel->setDirection(this->getDirection());
    return m_channels.insert(channel).second;
  }
  std::size_t getNumChannels() const override { return m_channels.size(); }
  std::unique_ptr<IteratorAdapter> begin() const override { return std::make_unique<Iterator>(m_channels.begin()); }
  std::unique_ptr<IteratorAdapter> end() const override { return std::make_unique<Iterator>(m_channels.end()); }

private:
  using ChannelSet = std::set<ChannelPtr, Comparator>;

  class Iterator : public IteratorAdapter {
  public:
    explicit Iterator(typename ChannelSet::const_iterator it) : m_it(it) {}
    void next() override { ++m_it; }
    bool equals(const IteratorAdapter& other) const override {
      const auto* pOther = dynamic_cast<const Iterator*>(&other);
      return pOther != nullptr && pOther->m_it == m_it;
    }
    const ChannelPtr& current() const override { return *m_it; }

  private:
    typename ChannelSet::const_iterator m_it;
  };

  ChannelSet m_channels;
};

template <class T>
class PSTNChannelContainer : public virtual Object {
public:
  using GroupPtr = CountedObjPtr<PSTNChannelGroup<T>, ReferenceCount>;

  // False, and the group left out, when a group of that name is there.
  bool addGroup(const GroupPtr& group) {
    if (!m_positionByName.emplace(group->getName(), m_groups.size()).second) return false;
    m_groups.emplace_back(group->getName(), group);
    return true;
  }
  // Null when there is none of that name.
  GroupPtr findGroup(const std::string& name) const {
    const auto found = m_positionByName.find(name);
    return found == m_positionByName.end() ? GroupPtr() : m_groups[found->second].second;
  }
  // In the order they were added.
  const std::vector<std::pair<std::string, GroupPtr>>& getGroups() const { return m_groups; }

private:
  std::vector<std::pair<std::string, GroupPtr>> m_groups;
  std::unordered_map<std::string, std::size_t> m_positionByName;
};

}  // namespace Quorvel
