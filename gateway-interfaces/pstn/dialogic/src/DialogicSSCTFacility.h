// The contents of the Facility information elements of the QSIG single-step
// call transfer: the networking extensions header, then one ROSE component
// in DER. Encoding appends to the contents; decoding reads the first
// Facility element of a received message, every length checked, and
// answers false, logged, for anything it cannot read.
#pragma once

#include <string>
#include <vector>

#include "PSTNISDNInformationElement.h"

namespace Quorvel {

class Logger;

namespace Dialogic {

class SSCTFacility {
public:
  using Contents = std::vector<unsigned char>;

  static constexpr unsigned char kFacilityIE = 0x1C;
  // Networking extensions (0x80 + 0x1F).
  static constexpr unsigned char kProtocolProfile = 0x9F;
  static constexpr long kInvokeId = 73;
  static constexpr long kSSCTInitiate = 99;
  static constexpr long kUserBErrorCode = 1006;

  // The header: the protocol profile, a NetworkFacilityExtension between
  // end PINXs and the InterpretationComponent rejectAnyUnrecognisedInvokePdu.
  static bool appendHeader(Contents& contents, const Logger& logger);
  // An ssctInitiate invoke to the number, for the calling number.
  static bool appendInitiate(Contents& contents, const std::string& destination, const std::string& ani,
                             bool awaitConnect, const Logger& logger);
  // The success and failure answers of the transferred-to user.
  static bool appendReturnResult(Contents& contents, const Logger& logger);
  static bool appendReturnError(Contents& contents, long errorCode, const Logger& logger);

  // The local error code of a Return Error in the first Facility element.
  static bool readReturnError(const PSTNISDNInformationElementList& elements, long& errorCode, const Logger& logger);
  // Whether the first Facility element carries an ssctInitiate invoke.
  static bool carriesInitiate(const PSTNISDNInformationElementList& elements, const Logger& logger);

  // The DER encoder's output: appends the bytes to the Contents `key` points to.
  static int encoderWriteCallback(const void* buffer, std::size_t size, void* key);
};

}  // namespace Dialogic
}  // namespace Quorvel
