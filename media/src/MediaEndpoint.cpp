#include <quorvel/MediaEndpoint>

#include <quorvel/EnumNames>

namespace Quorvel {

const char* MediaEndpoint::getDirectionString(Direction direction) {
  switch (direction) {
    QUORVEL_ENUM_NAME_CASE(RX_DIRECTION)
    QUORVEL_ENUM_NAME_CASE(TX_DIRECTION)
    QUORVEL_ENUM_NAME_CASE(RXTX_DIRECTION)
    QUORVEL_ENUM_NAME_CASE(UNDEF_DIRECTION)
  }
  return "???";
}

}  // namespace Quorvel
