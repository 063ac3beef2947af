// Which board software this build of the layer stands on.
#pragma once

namespace Quorvel::Dialogic {

#if defined(DLGSIM_RELEASE_HMP200)
inline constexpr bool kHmp200Build = true;
#elif defined(DLGSIM_RELEASE_60)
inline constexpr bool kHmp200Build = false;
#else
#error "the board layer is built for one board software release"
#endif

}  // namespace Quorvel::Dialogic
