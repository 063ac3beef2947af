// An SRL event of a voice device whose type is a known TDX event; turns the
// outcome of call-progress analysis into the call engine's words.
#pragma once

#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>

#include "SRLEvent.h"

namespace Quorvel::Dialogic {

class VoiceEvent : public SRLEvent {
public:
  VoiceEvent() = default;
  VoiceEvent(const VoiceEvent& other) = default;
  VoiceEvent& operator=(const VoiceEvent& other) = default;
  ~VoiceEvent() override = default;

  // "???VoiceEvent?" for a type this build does not name.
  static const char* getTypeString(int type);

  bool isValid() const;
  bool initialize() override;
  // False, leaving this event unchanged, when the source is not a voice event.
  bool initFrom(const SRLEvent& source);

  // Reads the call-progress outcome of the event's device after TDX_CALLP;
  // what the outcome does not name stays invalid.
  void onTDX_CALLP(Fallible<ConnectionFailureType>& out_failure, Fallible<Call::ConnectionType>& out_connType) const;

  std::ostream& write(std::ostream& os) const override;
  VoiceEvent* clone() const override { return new VoiceEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("Dialogic::VoiceEvent")
};

}  // namespace Quorvel::Dialogic
