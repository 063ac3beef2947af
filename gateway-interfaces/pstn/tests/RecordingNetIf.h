// A network-interface stand-in for the machines of one channel: it records
// the calls given up, hands out proxies that record the reports posted to
// the channel, and serves timers that the test fires.
#pragma once

#include <string>
#include <vector>

#include <quorvel/ActivationQueue>
#include <quorvel/IDGenerator>
#include <quorvel-testing/ManualTimerScheduler.h>

#include "PSTNStateMachineNetIf.h"
#include "PSTNTaskChannelProxy.h"

namespace Quorvel::Testing {

struct RecordingContainer : TaskObjectContainer<PSTNTaskChannel> {
  void insertObject(unsigned, const ObjPtr&) override {}
  void releaseObject(unsigned id) override { released.push_back(id); }
  std::vector<unsigned> released;
};

// Base: the network-interface side the machine under test needs.
template <class Base = PSTNStateMachineNetIf>
class RecordingNetIfT : public Base {
public:
  void callChannelDone(const char* callId, const char* channelName) override {
    done.emplace_back(std::string(callId) + "@" + channelName);
  }

  PSTNTaskChannelProxy* getChannelProxy(const std::string& channelName,
                                        TaskObjectProxyData<PSTNTaskChannel>& out) override {
    proxyRequests.push_back(channelName);
    if (!knowsChannel) return nullptr;
    auto* proxy = new Proxy(*this);
    out = proxy->getProxyData();
    return proxy;
  }

  LimitedObjPtr<TimerScheduler> getTimerScheduler() override { return &timers; }

  // The type names of the reports posted, in order; cleared by the test.
  std::vector<std::string> reports;
  std::vector<std::string> done;
  std::vector<std::string> proxyRequests;
  bool knowsChannel = true;
  RecordingContainer container;
  ManualTimerScheduler timers;

private:
  struct Generator : IDGenerator {
    unsigned getID() override { return ++last; }
    void takeBack(unsigned) override {}
    unsigned last = 0;
  };

  class Proxy : public PSTNTaskChannelProxy {
  public:
    explicit Proxy(RecordingNetIfT& netIf)
        : PSTNTaskChannelProxy(netIf.m_generator, netIf.m_queue, netIf.container), m_netIf(netIf) {}
    bool enqueueEvent(PSTNEvent* event, const char*) override {
      m_netIf.reports.emplace_back(PSTNEvent::getEventTypeString(event->getType()));
      delete event;
      return true;
    }

  private:
    RecordingNetIfT& m_netIf;
  };

  Generator m_generator;
  ActivationQueue m_queue{nullptr};
};

using RecordingNetIf = RecordingNetIfT<>;

}  // namespace Quorvel::Testing
