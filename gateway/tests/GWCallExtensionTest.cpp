#include "GWRecordingCallExtension.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/ParameterTrie>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/ManualTimerScheduler.h>

#include "GWCallLegWrapper.h"
#include "GWCallSMImplBase.h"

using namespace Quorvel;
using namespace Quorvel::GW;

namespace {

// A settled leg, or an establishment's initiator, as the extensions see it.
class TableLeg : public CallLegWrapperInterface {
public:
  TableLeg(unsigned id, bool recording, bool over)
      : m_proxyData(nullptr, id, true), m_bRecording(recording), m_bOver(over) {}
  bool processEvent(const CallEngineEvent&) override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
  const CallSMProxyData& getProxyData() const override { return m_proxyData; }
  CallSMProxyData& getProxyData() override { return m_proxyData; }
  bool isConnected() const override { return !m_bOver; }
  bool isInFinalState() const override { return m_bOver; }
  bool isRecordingLeg() const override { return m_bRecording; }

private:
  CallSMProxyData m_proxyData;
  bool m_bRecording;
  bool m_bOver;
};

// A call machine whose tables the test fills.
class TableCallSM : public CallSMImplBase {
public:
  TableCallSM() : CallSMImplBase("quorvel.gw.CallSM") {}
  ~TableCallSM() override {
    for (auto& [proxyData, establish] : establishOutLegHash()) establish->resetStateData();
  }

  void addLegs(unsigned n, bool recording) {
    for (unsigned i = 0; i < n; ++i) {
      // The recording leg, when there is one, is the last.
      const CallLegWrapperPtr leg(new TableLeg(m_uiNextId++, recording && i + 1 == n, false));
      callLegHash().emplace(leg->getProxyData(), leg);
    }
  }
  // Establishments whose initiator is over (finished) or still in the call.
  void addEstablishments(unsigned m, bool finished) {
    for (unsigned i = 0; i < m; ++i) {
      const EstablishPtr establish(new EstablishOutLegSM);
      const CallSMProxyData proxyData(nullptr, m_uiNextId++, true);
      ASSERT_TRUE(establish->initialize(CallLegWrapperPtr(new TableLeg(m_uiNextId++, false, finished)), this,
                                        &m_scheduler, proxyData, false, true, m_config));
      establishOutLegHash().emplace(proxyData, establish);
    }
  }

private:
  unsigned m_uiNextId = 1;
  Quorvel::Testing::ManualTimerScheduler m_scheduler;
  ParameterTrie m_config;
};

struct ExtensionCase {
  unsigned legs;
  unsigned establishments;
  bool finished;    // every establishment's initiator is over
  bool recording;   // one of the legs is a recording leg
  bool basicOver;
  bool recordingOver;
};

TEST(CallExtensions, WhenEachExtensionCallsTheCallOver) {
  const std::vector<ExtensionCase> cases = {
      {0, 0, false, false, true, true},
      {0, 1, true, false, true, true},
      {0, 1, false, false, false, false},   // a transfer in progress
      {0, 2, true, false, false, false},
      {1, 0, false, false, true, true},     // the other party hung up
      {1, 0, false, true, true, true},      // only the recording leg is left
      {1, 1, true, false, false, false},
      {1, 1, true, true, false, true},
      {1, 1, false, true, false, false},
      {2, 0, false, false, false, false},   // a connected call
      {2, 0, false, true, false, true},     // a party and the recording leg
      {2, 1, true, true, false, false},
      {3, 0, false, true, false, false},    // both parties and the recording leg
  };
  Quorvel::Testing::LogCapture capture("quorvel.gw", DEBUG);
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "legs=" << c.legs << " establishments=" << c.establishments
                                      << " finished=" << c.finished << " recording=" << c.recording);
    TableCallSM callSM;
    callSM.addLegs(c.legs, c.recording);
    callSM.addEstablishments(c.establishments, c.finished);
    const CallLegWrapperPtr initiator(new TableLeg(1000, false, false));
    EXPECT_EQ(BasicCallExtension(callSM).callIsOver(), c.basicOver);
    EXPECT_EQ(RecordingCallExtension(callSM, initiator).callIsOver(), c.recordingOver);
  }
  for (const auto& line : capture.messages()) EXPECT_EQ(line.find("Assertion failed ("), std::string::npos) << line;
  EXPECT_TRUE(capture.contains(DEBUG, "RecordingCallExtension::callIsOver : call is NOT over"));
}

}  // namespace
