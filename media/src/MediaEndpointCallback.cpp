#include <quorvel/MediaEndpointCallback>

#include <quorvel/EnumNames>

namespace Quorvel {

const char* MediaEndpointCallback::getOpStatusString(EptOpStatus status) {
  switch (status) {
    QUORVEL_ENUM_NAME_CASE(EPT_OP_OK)
    QUORVEL_ENUM_NAME_CASE(EPT_OP_FAILED)
  }
  return "???";
}

}  // namespace Quorvel
