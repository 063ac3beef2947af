/*
 * Turns a call engine event into one line of text, which RecordingCallSM::processEvent stores in
 * the CallJournal. The type name comes first; a chain of dynamic_casts then takes the first event
 * class that matches and appends its fields. An event that matches none yields its type name
 * alone.
 */
#include "CallEngineTestSupport.h"

#include <quorvel/EnhancedAMDEvent>

#include "GWRoutingSessionFactory.h"

namespace Quorvel::GW::Testing {

std::string describe(const CallEngineEvent& event) {
  std::ostringstream os;
  os << event.getTypeString();
  if (const auto* legInfo = dynamic_cast<const LegInfoEvent*>(&event)) {
    // With a null leg info both placeholders are printed, so the line keeps its two fields.
    std::string transfer = "<none>";
    std::string dnis = "<none>";
    if (legInfo->getLegInfo() != nullptr) {
      legInfo->getLegInfo()->getStringParameter("transfer", transfer);
      legInfo->getLegInfo()->getStringParameter("pstn.in.dnis", dnis);
    }
    os << " transfer=" << transfer << " dnis=" << dnis;
  } else if (const auto* info = dynamic_cast<const InfoMsgEvent*>(&event)) {
    // A null list is told apart from an empty one, which prints parameters=0.
    if (info->getParameters() == nullptr) {
      os << " parameters=null";
    } else {
      os << " parameters=" << info->getParameters()->size();
      for (const Parameter& parameter : *info->getParameters()) os << " " << parameter.getName() << "=" << parameter.getValue();
    }
  } else if (const auto* signaling = dynamic_cast<const OtherSignalingEvent*>(&event)) {
    // The cast turns a null event into null, so that case prints event=-1 parameters=0; an event
    // of another class prints its own type, also with parameters=0.
    const auto* amd = dynamic_cast<const Call::EnhancedAMDEvent*>(signaling->getEvent());
    os << " event=" << (signaling->getEvent() == nullptr ? -1 : signaling->getEvent()->getType())
       << " parameters=" << (amd == nullptr ? 0 : amd->getParameters().size());
  } else if (const auto* ring = dynamic_cast<const RingTypeEvent*>(&event)) {
    os << " ring=" << ring->getRingType();
  } else if (const auto* connection = dynamic_cast<const ConnectionTypeEvent*>(&event)) {
    os << " connection=" << connection->getConnectionType();
  } else if (const auto* failure = dynamic_cast<const ConnFailureEvent*>(&event)) {
    os << " failure=" << failure->getFailure().getValue() << " detail=";
    // The detail is optional: without it a failure of value 3 reads failure=3 detail=none.
    if (failure->getFailure().getImpl() == nullptr) {
      os << "none";
    } else {
      failure->getFailure().getImpl()->write(os);
    }
  } else if (const auto* redirection = dynamic_cast<const RedirectionInfoEvent*>(&event)) {
    os << " targets=" << redirection->getTargets().size();
  } else if (const auto* routing = dynamic_cast<const RoutingResultEvent*>(&event)) {
    os << " rule=" << routing->getRoutingResult().getRuleName() << " legs=" << routing->getRoutingResult().size();
  }
  return os.str();
}

}  // namespace Quorvel::GW::Testing
