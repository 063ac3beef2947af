// A network-interface plug-in for the call-engine simulator's tests. Its
// legs are driven from the simulator's thread and answer on the plug-in's
// own task, as a real plug-in's legs do: they note what they were asked
// and report back through the call interfaces. It offers one inbound call
// at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/CallInfo>
#include <quorvel/CallInterface>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/StaticReactorTaskImpl>

namespace Quorvel::Testing {

class FakePlugIn : public StaticReactorTaskImpl, public OutLegEngine {
public:
  FakePlugIn() : StaticReactorTaskImpl("Fake Plug-in") {}
  ~FakePlugIn() override {
    stop();
    waitUntilDone();
  }

  void onSvcEntry() override { setTaskState(Task::RUNNING_STATE); }

  // Runs on the plug-in's thread.
  void post(std::function<void()> work) { enqueue(new Work_MO(std::move(work)), "FakePlugIn::post"); }

  // Any thread.
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.push_back(what);
  }
  std::vector<std::string> journal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
  }
  // The current leg of the last invitation, as written.
  std::string invitedLeg() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strInvitedLeg;
  }

  // Offers a call to the engine and reports media, then the invitation.
  void offerCall(CallEngine& engine) {
    post([this, &engine] {
      m_pCallIn.reset(engine.getCall(new InLeg(*this), "call-1"));
      if (!m_pCallIn) return;
      m_pCallIn->mediaAvailable();
      m_pCallIn->invite(CallLegInfoImpl());
    });
  }
  // Done with the call: deletes the engine's interface.
  void releaseCall() {
    post([this] { m_pCallIn.reset(); });
  }

  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char*) override {
    if (m_bRefuseLegs) return nullptr;
    return new OutLeg(*this, callback);
  }

  bool m_bRefuseLegs = false;   // set before the simulator starts

private:
  class Work_MO : public ACE_Method_Request {
  public:
    explicit Work_MO(std::function<void()> work) : m_work(std::move(work)) {}
    int call() override {
      m_work();
      return 0;
    }

  private:
    std::function<void()> m_work;
  };

  // Answers inviteAccepted and remoteConnected; a connected far end hangs up.
  class InLeg : public InCallLeg {
  public:
    explicit InLeg(FakePlugIn& plugIn) : m_plugIn(plugIn) {}
    bool inviteAccepted(RingType) override { return noted("in inviteAccepted"); }
    bool inviteRejected(ConnectionFailureType) override { return noted("in inviteRejected"); }
    bool remoteConnected(Call::ConnectionType) override {
      FakePlugIn& plugIn = m_plugIn;
      plugIn.post([&plugIn] {
        if (plugIn.m_pCallIn) plugIn.m_pCallIn->remoteHungUp();
      });
      return noted("in remoteConnected");
    }
    bool remoteConnectionFailed(ConnectionFailureType) override { return noted("in remoteConnFailed"); }
    bool hangup() override { return noted("in hangup"); }
    bool mediaAvailable() override { return true; }
    bool sendInfoMsg(const std::vector<Parameter>&) override { return noted("in sendInfoMsg"); }

  private:
    bool noted(const char* what) {
      m_plugIn.note(what);
      return true;
    }
    FakePlugIn& m_plugIn;
  };

  // An invitation proceeds, rings and is answered.
  class OutLeg : public OutCallLeg {
  public:
    OutLeg(FakePlugIn& plugIn, CallOutInterface* callback) : m_plugIn(plugIn), m_pCallback(callback) {}
    // The callback goes on the plug-in's thread, after what is queued for it.
    ~OutLeg() override {
      m_plugIn.post([callback = std::move(m_pCallback)] {});
    }
    bool invite(const CallInfo& callInfo) override {
      std::ostringstream leg;
      callInfo.getCurrentLegInfo().write(leg);
      {
        std::lock_guard<std::mutex> lock(m_plugIn.m_mutex);
        m_plugIn.m_strInvitedLeg = leg.str();
      }
      m_plugIn.post([callback = m_pCallback] {
        callback->inviteProceeding();
        callback->inviteAccepted(static_cast<RingType>(1));
        callback->remoteConnected(Call::NOTENABLED_CONNECT);
      });
      return true;
    }
    bool hangup() override {
      m_plugIn.note("out hangup");
      return true;
    }
    bool mediaAvailable() override { return true; }
    bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }

  private:
    FakePlugIn& m_plugIn;
    std::shared_ptr<CallOutInterface> m_pCallback;
  };

  std::unique_ptr<CallInInterface> m_pCallIn;   // on the plug-in's thread
  std::mutex m_mutex;
  std::vector<std::string> m_journal;
  std::string m_strInvitedLeg;
};

}  // namespace Quorvel::Testing
