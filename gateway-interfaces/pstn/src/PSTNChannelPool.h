// The proxy bindings of the network interface's channels: four containers,
// one per kind of proxy, each with its own identifier generator, so that
// the identifiers of different kinds never collide. Channels are made by
// the board, never by the pool; released slots simply let go of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include <quorvel/ObjectPool>
#include <quorvel/PooledObjectContainer>

namespace Quorvel {

class PSTNTaskChannel;

class PSTNChannelPool : private ObjectPool<PSTNTaskChannel> {
public:
  class Container : public PooledObjectContainer<PSTNTaskChannel> {
  public:
    using PooledObjectContainer<PSTNTaskChannel>::PooledObjectContainer;
    // The identifiers a channel is bound to; the task's thread only.
    std::size_t numBound() const {
      return static_cast<std::size_t>(
          std::count_if(m_objVector.begin(), m_objVector.end(), [](const ObjPtr& channel) { return !channel.isNull(); }));
    }
  };

  enum ContainerIndex : unsigned {
    IN_LEG_PROXIES = 0,
    OUT_LEG_PROXIES = 1,
    MEDIA_CALLBACK_PROXIES = 2,
    TASK_CHANNEL_PROXIES = 3,
  };

  PSTNChannelPool() {
    ObjectPool<PSTNTaskChannel>& pool = *this;
    for (auto& container : m_containers) container = std::make_unique<Container>(pool);
  }
  ~PSTNChannelPool() override { clear(); }

  PSTNChannelPool(const PSTNChannelPool&) = delete;
  PSTNChannelPool& operator=(const PSTNChannelPool&) = delete;

  Container& getProxyDataAt(ContainerIndex index) { return *m_containers.at(index); }

  // Unbinds every channel of every container.
  void clear() {
    for (auto& container : m_containers) container->dropAllObjects();
  }

private:
  ObjPtr getObject() override { return ObjPtr(); }
  bool takeBack(ObjPtr& object) override {
    object = ObjPtr();
    return false;
  }

  std::array<std::unique_ptr<Container>, 4> m_containers;
};

}  // namespace Quorvel
