// The extension of a call that has established a recording leg after its
// main out leg: the recording leg is no participant, so the call is over
// when only one party is left beside it.
#pragma once

#include <quorvel/LoggingIdLogger>

#include "GWBasicCallExtension.h"
#include "GWEstablishOutLegSM.h"

namespace Quorvel::GW {

class RecordingCallExtension : public BasicCallExtension {
public:
  // The initiator is the leg that asked for the recording leg.
  RecordingCallExtension(CallSMImplBase& callSM, const CallLegWrapperPtr& initiator);
  bool callIsOver() override;

  QUORVEL_STATIC_MEM_ACCOUNT("RecordingCallExtension")

private:
  bool recordingLegPresent() const;

  CallLegWrapperPtr m_pInitiator;
  LoggingIdLogger m_logger;
};

}  // namespace Quorvel::GW
