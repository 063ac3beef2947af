// A media device that a signalling channel may use.
#pragma once

#include "DialogicMediaDevice.h"

namespace Quorvel {

class DialogicSignalingDevice : public virtual DialogicMediaDevice {};

}  // namespace Quorvel
