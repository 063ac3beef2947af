/*
 * Turns script lines into calls on the leg under test and answers whether a line could be carried
 * out. The inbound glue has its leg from construction, while the outbound one gets it through
 * setLeg(), needs it for an invitation and gives it up on hangup. A line that matches no command
 * is logged and counts as done in both.
 */
#include "SimulatorTestGlues.h"

#include <sstream>
#include <string>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/Assertion>
#include <quorvel/CallEngineSimulator>
#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/MOCallStatus>
#include <quorvel/TestInstruction>
#include <quorvel/TraceScope>

#include "SimulatorCallInterfaces.h"

namespace Quorvel {
namespace {

// Stops the simulator from its own thread, after the instruction that
// asked for it.
class Exit_MO : public ACE_Method_Request {
public:
  explicit Exit_MO(CallEngineSimulator& simulator) : m_simulator(simulator) {}
  int call() override {
    TraceScope trace(callEngineSimulatorLogger(), "Exit_MO::call");
    return m_simulator.stop() ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  // The simulator must still exist when the queued request runs.
  CallEngineSimulator& m_simulator;
};

// The one message that "sendInfoMsg" sends in both glues; a script cannot choose its content.
std::vector<Parameter> infoMessage() {
  std::vector<Parameter> parameters(2);
  parameters[0].setName("Post-AMD-Event");
  parameters[0].setValue(ParameterValue("Tone"));
  parameters[1].setName("body");
  parameters[1].setValue(ParameterValue("Info message"));
  return parameters;
}

// The text of a user instruction, or null for the other kinds.
const std::string* userText(const TestInstruction& instruction) {
  // The result points into the instruction and is valid only as long as that lives.
  const auto* user = dynamic_cast<const UserTestInstruction*>(&instruction);
  return user != nullptr ? &user->getText() : nullptr;
}

const RingType RING_TYPE = static_cast<RingType>(1);

}  // namespace

bool MyInTestGlue::eatInstruction(const TestInstruction& instruction) {
  const std::string* text = userText(instruction);
  if (text == nullptr || m_pInCallLeg.isNull()) return false;
  QUORVEL_INFO(callEngineSimulatorLogger(), "ECHO SINK " << *text);
  InCallLeg& leg = *m_pInCallLeg;
  // Whole lines are compared: "inviteAccepted " with a trailing blank matches no branch, calls
  // nothing and still gives true.
  if (*text == "inviteAccepted") {
    // The leg's answer is not looked at, here or in the branches below, so a line succeeds even if
    // the leg declines it.
    leg.inviteAccepted(RING_TYPE);
  } else if (*text == "inviteRejected") {
    leg.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE));
  } else if (*text == "remoteConnected") {
    leg.remoteConnected(Call::NOTENABLED_CONNECT);
  } else if (*text == "remoteConnFailed") {
    leg.remoteConnectionFailed(ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
  } else if (*text == "hangup") {
    leg.hangup();
  } else if (text->find("transfer") != std::string::npos) {
    // The word may stand anywhere in the line, so "transferAccepted" ends here too.
    Assertion::report("Not implemented : MyInTestGlue::eatInstruction transfer", callEngineSimulatorLogger(),
                      QUORVEL_FILE, __LINE__);
    return false;
  } else if (*text == "sendInfoMsg") {
    leg.sendInfoMsg(infoMessage());
  } else if (*text == "exit") {
    m_simulator.enqueue(new Exit_MO(m_simulator), "MyInTestGlue::eatInstruction");
  }
  return true;
}

bool MyOutTestGlue::eatInstruction(const TestInstruction& instruction) {
  const std::string* text = userText(instruction);
  if (text == nullptr) return false;
  QUORVEL_INFO(callEngineSimulatorLogger(), "ECHO SINK " << *text);
  // "reinvite alice 123" also contains "invite " and goes to invite(), which rejects its first
  // word. A bare "invite" lacks the blank, so it falls through and does nothing.
  if (text->find("invite ") != std::string::npos) return invite(*text);
  if (*text == "hangup") {
    // Hanging up without a leg succeeds, unlike the other commands for a leg.
    if (m_hOutCallLeg) {
      m_hOutCallLeg->hangup();
      m_hOutCallLeg.reset();
    }
    return true;
  }
  // Sorted out before the leg is checked, so that an unknown line counts as done even without a
  // leg.
  const bool drivesLeg = *text == "transferAccepted" || *text == "transferFailure" || *text == "transferSuccess" ||
                         *text == "sendInfoMsg";
  if (!drivesLeg) return true;
  // A line for a leg the engine never gave, or that has hung up, is a script error.
  if (!m_hOutCallLeg) return false;
  if (*text == "transferAccepted") {
    m_hOutCallLeg->transferAccepted(RING_TYPE);
  } else if (*text == "transferFailure") {
    m_hOutCallLeg->transferFailure(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
  } else if (*text == "transferSuccess") {
    m_hOutCallLeg->transferSuccess();
  } else {
    // Only "sendInfoMsg" is left; a command added to drivesLeg without a branch of its own would
    // end up here.
    m_hOutCallLeg->sendInfoMsg(infoMessage());
  }
  return true;
}

bool MyOutTestGlue::invite(const std::string& line) {
  Assertion(m_hOutCallLeg != nullptr, "m_hOutCallLeg.isNull() == false", callEngineSimulatorLogger(), QUORVEL_FILE,
            __LINE__);
  if (!m_hOutCallLeg) return false;
  std::istringstream words(line);
  std::string keyword;
  std::string caller;
  std::string number;
  // "invite alice" runs out of words before the number and is refused before anything is built.
  if (!(words >> keyword) || keyword != "invite" || !(words >> caller >> number)) return false;
  CallInfoImpl callInfo;
  callInfo.addLegInfo(CallLegInfoImpl());
  // addLegInfo() stored a clone, so the parameters have to be set on that one and not on the
  // temporary.
  CallLegInfo& leg = callInfo.getCurrentLegInfo();
  leg.setStringParameter("sip.out.from.uri", caller.c_str());
  leg.setStringParameter("pstn.out.phoneNumber", number.c_str());
  leg.setStringParameter("sip.out.requestUri", number.c_str());
  bool recording = false;
  // Options may come in any order, and unknown words are skipped.
  for (std::string word; words >> word;) {
    if (word == "recording") {
      leg.addRtpRecordingParameters();
      recording = true;
    } else if (word == "tcp") {
      leg.setStringParameter("sip.out.transport", "tcp");
    }
  }
  // Recording has already made stream 0 send only; setting this regardless would overwrite it with
  // "sendrecv".
  if (!recording) leg.addRtpSendReceiveParameters(0);
  return m_hOutCallLeg->invite(callInfo);
}

}  // namespace Quorvel
