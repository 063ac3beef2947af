#include <quorvel/OtherSignalingEvent>

namespace Quorvel::Call {

const char* OtherSignalingEvent::getTypeString(int type) {
  return type == ENH_ANSWERING_MACHINE_DETECTION ? "ENH_ANSWERING_MACHINE_DETECTION" : "???";
}

}  // namespace Quorvel::Call
