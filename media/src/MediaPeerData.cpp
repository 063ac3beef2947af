#include <quorvel/MediaPeerData>

namespace Quorvel {

// Out of line, so that the class's type information lives in this library
// only and peer data made in any engine library is recognised here.
MediaPeerData::~MediaPeerData() = default;

}  // namespace Quorvel
