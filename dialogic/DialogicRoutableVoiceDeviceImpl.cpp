/*
 * Joins a voice channel to a CT bus time slot and parts it again with dx_listen and dx_unlisten.
 * Both calls first check that the routing type is flexible, then borrow the channel handle from
 * the voice device base, and turn a library failure into a logged error and false. The signalling
 * types are only held here, stored by the factory and copied out on request.
 */
#include "DialogicRoutableVoiceDeviceImpl.h"

#include <dlgsim/srl.h>

#include <quorvel/Assertion>

namespace Quorvel {

DialogicRoutableVoiceDeviceImpl::DialogicRoutableVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicRoutableVoiceDeviceImpl ctor");
}

DialogicRoutableVoiceDeviceImpl::~DialogicRoutableVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicRoutableVoiceDeviceImpl dtor");
}

bool DialogicRoutableVoiceDeviceImpl::getSupportedSignalingTypes(std::list<int>& out) const {
  // Replaces whatever the caller's list held. An empty result means that no types were set, and it
  // still counts as success.
  out = m_signalingTypes;
  return true;
}

bool DialogicRoutableVoiceDeviceImpl::listen(long timeslot) {
  if (!routingTypeIsFlexible()) {
    Assertion::report("routingTypeIsFlexible()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const Dialogic::VoiceDeviceH handle = getHandle();
  QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_listen(" << handle << ", &l_sctsinfo)");
  // The library takes slots as a count and an array, here one entry that is this call's own copy
  // of the number.
  SC_TSINFO slots{1, &timeslot};
  if (dx_listen(handle, &slots) == -1) {
    // The error text may be null, and streaming a null char pointer is undefined, hence the empty
    // string below.
    const char* message = ATDV_ERRMSGP(handle);
    QUORVEL_ERROR(getLogger(), "DialogicRoutableVoiceDeviceImpl::listen: Error listening on "
                               "time slot: "
                                   << timeslot << " device handle " << handle << " : "
                                   << (message != nullptr ? message : ""));
    return false;
  }
  return true;
}

// Takes no slot number, since dx_unlisten works on the channel alone.
bool DialogicRoutableVoiceDeviceImpl::unlisten() {
  if (!routingTypeIsFlexible()) {
    Assertion::report("routingTypeIsFlexible()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const Dialogic::VoiceDeviceH handle = getHandle();
  QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_unlisten(" << handle << ")");
  if (dx_unlisten(handle) == -1) {
    const char* message = ATDV_ERRMSGP(handle);
    QUORVEL_ERROR(getLogger(), "DialogicRoutableVoiceDeviceImpl::unlisten: Error un-listening"
                                   << handle << " : " << (message != nullptr ? message : ""));
    return false;
  }
  return true;
}

// As the most derived class, this one constructs the virtual DialogicVoiceDeviceImpl base itself,
// before either direct base.
DialogicRoutableCSPVoiceDeviceImpl::DialogicRoutableCSPVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicRoutableCSPVoiceDeviceImpl ctor");
}

DialogicRoutableCSPVoiceDeviceImpl::~DialogicRoutableCSPVoiceDeviceImpl() {
  QUORVEL_TRACE(getLogger(), "DialogicRoutableCSPVoiceDeviceImpl dtor");
}

}  // namespace Quorvel
