/*
 * Orders media device handles by name and views a media device as a voice device.
 */
#include "DialogicDeviceHandleDefs.h"

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/CachedLLLogger>

namespace Quorvel {

bool MediaDeviceHandleLess::operator()(const MediaDeviceHandle& in_hLeft, const MediaDeviceHandle& in_hRight) const {
  // False both ways makes a null handle look equal to every device, so sorted lists must hold
  // none.
  if (in_hLeft.isNull() || in_hRight.isNull()) {
    static const CachedLLLogger logger("quorvel.pstn.dialogic.DialogicDeviceHandleDefs");
    Assertion::report("!in_hLeft.isNull() && !in_hRight.isNull()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  return std::strcmp(in_hLeft->getName(), in_hRight->getName()) < 0;
}

VoiceDeviceHandle asVoiceDeviceHandle(const MediaDeviceHandle& handle) {
  return VoiceDeviceHandle(handle.getObject().dynamicCast<DialogicVoiceDevice>());
}

}  // namespace Quorvel
