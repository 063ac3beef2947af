/*
 * Builds the chain of sub-states for one transfer. interpret empties the shared state, adds the
 * success end and the failure end that suits the line's signaling, lets the parser turn the string
 * into steps and makes one sub-state per step. A step gets its success link once its successor has
 * been named, and the last one leads to the success end. Only then does the machine receive its
 * scheduler and processor, so a false return means that this last hand-over has not taken place.
 */
#include "ProgrammableTransferInterpreter.h"

#include <cstring>
#include <vector>

#include <ace/Time_Value.h>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "AnalogHookFlashProgrammableTransferState.h"
#include "AnalogProgrammableTransferFailureFinalSubState.h"
#include "CASHookFlashProgrammableTransferState.h"
#include "CASProgrammableTransferFailureFinalSubState.h"
#include "CASRetrieveCallOnFailureProgrammableTransferState.h"
#include "DialingProgrammableTransferState.h"
#include "DialogicChannelImplBase.h"
#include "ProgrammableTransferChannelState.h"
#include "ProgrammableTransferParser.h"
#include "ProgrammableTransferSuccessFinalSubState.h"
#include "WaitForRingOrVoiceProgrammableTransferState.h"
#include "WaitProgrammableTransferState.h"
#if defined(DLGSIM_RELEASE_HMP200)
#include "WaitForGTDDialToneProgrammableTransferState.h"
#else
#include "WaitForDialToneProgrammableTransferState.h"
#endif

namespace Quorvel::Dialogic {

namespace {

using Step = IntermediateRepresentation;
using StatePtr = ProgrammableTransferChannelState::StatePtr;

// A step without a duration of its own.
constexpr unsigned kDefaultStepTimeoutMs = 300000;

// The sub-state of a dial-tone step: the HMP 2.0 board listens with a tone
// detector, the DNI 6.0 board with call progress analysis.
ProgrammableTransferSubState* newDialToneStep(ProgrammableTransferChannelState& transfer, const Step& step) {
#if defined(DLGSIM_RELEASE_HMP200)
  // Local is the starting value, and the two checks below replace it for the other dial-tone
  // steps.
  ToneDetector::ToneType tone = ToneDetector::LOCAL_DIAL_TONE;
  if (step.m_eType == Step::eWAIT_FOR_INTERNATIONAL_DIAL_TONE) tone = ToneDetector::INTERNATIONAL_DIAL_TONE;
  if (step.m_eType == Step::eWAIT_FOR_EXTRA_DIAL_TONE) tone = ToneDetector::EXTRA_DIAL_TONE;
  return new WaitForGTDDialToneProgrammableTransferState(transfer, tone, step.m_strDialString);
#else
  return new WaitForDialToneProgrammableTransferState(transfer, step.m_strDialString);
#endif
}

// Ends the per-call logging of both loggers however interpret returns.
class CallLogging {
public:
  CallLogging(CallLogger& a, CallLogger& b, const char* callId) : m_a(a), m_b(b) {
    for (CallLogger* logger : {&m_a, &m_b}) logger->callStart(callId == nullptr ? "" : callId);
  }
  ~CallLogging() {
    m_a.callEnd();
    m_b.callEnd();
  }
  // A copy would call callEnd a second time for the same call.
  CallLogging(const CallLogging&) = delete;
  CallLogging& operator=(const CallLogging&) = delete;

private:
  CallLogger& m_a;
  CallLogger& m_b;
};

}  // namespace

ProgrammableTransferInterpreter::ProgrammableTransferInterpreter()
    : m_logger("quorvel.pstn.dialogic.transfer.ProgrammableTransferInterpreter"),
      m_summaryLogger("quorvel.pstn.dialogic.transfer.summary") {
  TraceScope scope(m_logger, "ProgrammableTransferInterpreter ctor");
}

bool ProgrammableTransferInterpreter::interpret(const char* transferString,
                                                ProgrammableTransferChannelState& inout_SMstate, const char* callId) {
  TraceScope scope(m_logger, "ProgrammableTransferInterpreter::interpret");
  // The two ends are added to the machine under these names, and the steps choose between them by
  // name alone, so equal names would make success and failure the same target. The check stands
  // before reset, so this refusal leaves the transfer state as it was.
  if (std::strcmp(inout_SMstate.getSuccessStateName(), inout_SMstate.getFailureStateName()) == 0) {
    Assertion::report("ACE_OS_String::strcmp(inout_SMstate.getSuccessStateName(), "
                      "inout_SMstate.getFailureStateName()) != 0",
                      m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // A null string is treated as an empty one. The parser finds no step in it, logs an error and
  // makes interpret return false.
  const std::string transfer = transferString == nullptr ? std::string() : std::string(transferString);
  CallLogging logging(m_summaryLogger, m_logger, callId);
  QUORVEL_INFO(m_summaryLogger, "Initiating programmable transfer with transfer string \"" << transfer << "\"");
  // Clears what an earlier transfer, or an interpretation that stopped halfway, left in the state.
  // It must precede the first addFinalState, or the new ends would be wiped out again.
  inout_SMstate.reset();
  inout_SMstate.setCallId(callId);

  const StatePtr success(new ProgrammableTransferSuccessFinalSubState(inout_SMstate, inout_SMstate.getSuccessStateName()));
  if (!inout_SMstate.addFinalState(success->getName(), success)) {
    Assertion::report("inout_SMstate.addFinalState(pFinalSuccessState->getName(), pFinalSuccessState)", m_logger,
                      QUORVEL_FILE, __LINE__);
    return false;
  }
  const PSTN::SignalingType signaling = inout_SMstate.getChannel().getSignalingType();
  StatePtr failure;
  // The failure end depends on the signaling, and a type other than analog, T1 CAS or E1 CAS is
  // refused before the string is parsed.
  switch (signaling) {
    case PSTN::ANALOG_SIGNALING:
      failure = new AnalogProgrammableTransferFailureFinalSubState(inout_SMstate, inout_SMstate.getFailureStateName());
      break;
    case PSTN::T1_CAS_SIGNALING:
    case PSTN::E1_CAS_SIGNALING: {
      failure = new CASProgrammableTransferFailureFinalSubState(inout_SMstate, inout_SMstate.getFailureStateName());
      // This sub-state stands beside the chain: it is added under its own name with the failure
      // end as its failure exit, and no step is linked to it here. The plain pointer is kept to
      // set that exit.
      auto* retrieve = new CASRetrieveCallOnFailureProgrammableTransferState(inout_SMstate);
      const StatePtr retrieveState(retrieve);
      retrieve->setFailureStateName(failure->getName());
      if (!inout_SMstate.addState(retrieve->getName(), retrieveState)) {
        Assertion::report("inout_SMstate.addState( pCASRetrieveCallOnFailureState->getName(), "
                          "pCASRetrieveCallOnFailureState)",
                          m_logger, QUORVEL_FILE, __LINE__);
        return false;
      }
      break;
    }
    default:
      Assertion::report("false", m_logger, QUORVEL_FILE, __LINE__);
      return false;
  }
  if (!inout_SMstate.addFinalState(failure->getName(), failure)) {
    Assertion::report("inout_SMstate.addFinalState(pFinalFailureState->getName(), pFinalFailureState)", m_logger,
                      QUORVEL_FILE, __LINE__);
    return false;
  }

  std::vector<Step> steps;
  ProgrammableTransferParser parser(m_logger, m_summaryLogger);
  if (!parser.parse(transfer.c_str(), steps)) {
    QUORVEL_DEBUG(m_summaryLogger, "Error parsing programmable transfer string " << transfer);
    return false;
  }
  // parse returns true only with at least one step. The check upholds what the code after the loop
  // relies on, since previous would still be null there if the loop had not run.
  if (steps.empty()) {
    Assertion::report("!vStateRep.empty()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }

  // The step made in the round before; null marks the first round.
  ProgrammableTransferSubState* previous = nullptr;
  for (const Step& step : steps) {
    QUORVEL_DEBUG(m_logger, "Intermediate state rep = " << step);
    ProgrammableTransferSubState* made = nullptr;
    switch (step.m_eType) {
      case Step::eDIAL:
        made = new DialingProgrammableTransferState(inout_SMstate, step.m_strDialString);
        break;
      case Step::eWAIT:
        made = new WaitProgrammableTransferState(inout_SMstate, step.m_strDialString);
        break;
      case Step::eHOOK_FLASH:
        if (signaling == PSTN::ANALOG_SIGNALING) {
          made = new AnalogHookFlashProgrammableTransferState(inout_SMstate);
        } else {
          // Only T1 and E1 CAS can get here, as the switch above has already refused other types.
          made = new CASHookFlashProgrammableTransferState(inout_SMstate);
        }
        break;
      case Step::eWAIT_FOR_VOICE:
        made = new WaitForVoiceProgrammableTransferState(inout_SMstate, step.m_strDialString);
        break;
      case Step::eWAIT_FOR_RING:
        made = new WaitForRingOrVoiceProgrammableTransferState(inout_SMstate, step.m_strDialString);
        break;
      case Step::eWAIT_FOR_LOCAL_DIAL_TONE:
      case Step::eWAIT_FOR_INTERNATIONAL_DIAL_TONE:
      case Step::eWAIT_FOR_EXTRA_DIAL_TONE:
        made = newDialToneStep(inout_SMstate, step);
        break;
      default:
        Assertion::report("false", m_logger, QUORVEL_FILE, __LINE__);
        return false;
    }
    const StatePtr state(made);
    // The name is both the key in the machine and the link target of the step before, so it has to
    // be made before either use.
    made->makeName();
    const std::string name = made->getName();
    // WAIT800 gives 800 ms and a dial-tone step 3000 ms; a step without a valid timeout gets
    // 300000 ms, which is five minutes.
    const unsigned timeoutMs = step.m_uiTimeout.valid() ? step.m_uiTimeout.getValue() : kDefaultStepTimeoutMs;
    QUORVEL_DEBUG(m_logger, "Setting timeout for state " << name << " to " << timeoutMs << " ms");
    ACE_Time_Value timeout;
    timeout.msec(static_cast<long>(timeoutMs));
    made->setTimeout(timeout);
    // The first step becomes the machine's initial state, and later ones are added and linked from
    // their predecessor. For "!1234" the hook flash is the initial state, its success leads to the
    // dialing step, and that step's success leads to the success end.
    if (previous == nullptr) {
      QUORVEL_DEBUG(m_logger, "Initial state name " << name);
      inout_SMstate.setInitialState(name.c_str(), state);
    } else {
      if (!inout_SMstate.addState(name.c_str(), state)) {
        QUORVEL_ERROR(m_logger, "ERROR adding sub state " << name);
        return false;
      }
      QUORVEL_DEBUG(m_logger, "Linking " << previous->getName() << " with " << name);
      previous->setSuccessStateName(name.c_str());
    }
    // Whichever step fails, the rest of the chain is skipped and the failure end comes next.
    made->setFailureStateName(failure->getName());
    previous = made;
  }
  previous->setSuccessStateName(success->getName());

  // Has to follow the last addState, because a sub-state added afterwards would miss the scheduler
  // and processor.
  inout_SMstate.initializeInternalMachine();
  QUORVEL_DEBUG(m_summaryLogger, "Success interpreting transfer string");
  return true;
}

}  // namespace Quorvel::Dialogic
