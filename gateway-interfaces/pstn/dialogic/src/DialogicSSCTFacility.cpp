/*
 * Builds and reads the content of a Facility element: a protocol profile octet, a network facility
 * extension, an interpretation component and one ROS component, coded by the asn1c run time. To
 * write, appendHeader comes first and then one of the other append methods on the same buffer. To
 * read, ssctDecodeComponent moves an offset over the same parts and hands the component to
 * readReturnError or carriesInitiate. Each part is encoded aside and appended only when whole, so
 * a failed call leaves the caller's buffer as it was.
 */
#include "DialogicSSCTFacility.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include <qsig/InterpretationComponent.h>
#include <qsig/NetworkFacilityExtension.h>
#include <qsig/ROS.h>
#include <qsig/SSCTInitiateArg.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>

namespace Quorvel::Dialogic {

namespace {

// The run time allocates the structure and its nested members with the C allocator, so it must
// also free them, guided by the type descriptor; a plain delete would be undefined and would miss
// the members.
struct SSCTRosDeleter {
  void operator()(ROS_t* ros) const { ASN_STRUCT_FREE(asn_DEF_ROS, ros); }
};
using SSCTRosPtr = std::unique_ptr<ROS_t, SSCTRosDeleter>;

// The encoder's callback has a fixed signature with no room for the caller's logger, hence one of
// its own. It is never deleted, so it stays usable while other static objects are destroyed.
const Logger& ssctEncoderLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.SSCTChannelImpl");
  return *logger;
}

// Either pointer may be null, and streaming a null string is undefined, so a substitute text
// stands in.
const char* ssctFailedTypeName(const asn_enc_rval_t& result) {
  return result.failed_type != nullptr && result.failed_type->name != nullptr ? result.failed_type->name : "unknown";
}

// DER of the value, appended only when it is whole; the value is left to the caller.
bool ssctEncode(SSCTFacility::Contents& contents, asn_TYPE_descriptor_t& type, void* value, const char* failure,
                const Logger& logger) {
  // The encoder delivers its octets in pieces and may fail after the first of them. Collecting
  // them here keeps a truncated value out of `contents`.
  SSCTFacility::Contents encoded;
  const asn_enc_rval_t result = der_encode(&type, value, &SSCTFacility::encoderWriteCallback, &encoded);
  if (result.encoded < 0) {
    // The failure texts end with an open "(at ", which the type name and the bracket complete.
    QUORVEL_ERROR(logger, failure << ssctFailedTypeName(result) << ")");
    return false;
  }
  contents.insert(contents.end(), encoded.begin(), encoded.end());
  return true;
}

// The component with invoke identifier 73 encoded, then freed.
bool ssctEncodeComponent(SSCTFacility::Contents& contents, ROS_t& ros, const char* failure, const Logger& logger) {
  const bool encoded = ssctEncode(contents, asn_DEF_ROS, &ros, failure, logger);
  // Frees the members only, as the structure itself lies on the caller's stack. It runs after a
  // failed encoding too, so callers must not free or use what they hung into `ros`.
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_ROS, &ros);
  return encoded;
}

// For a CHOICE the encoder goes by the selector `present`, so selector and value must be set
// together.
void ssctSetInvokeId(InvokeId_t& id) {
  id.present = InvokeId_PR_present;
  id.choice.present = SSCTFacility::kInvokeId;
}

// Serves operation codes and error codes alike, both in the local form, a plain integer.
void ssctSetLocalCode(Code_t& code, long value) {
  code.present = Code_PR_local;
  code.choice.local = value;
}

// The codeset is checked because the same identifier means another element in another codeset. The
// pointer returned belongs to the list and is valid only as long as the list is.
const PSTNISDNInformationElement* ssctFirstFacility(const PSTNISDNInformationElementList& elements) {
  for (const auto& element : elements)
    if (!element.isNull() && element->getCodeSet() == 0 && element->getID() == SSCTFacility::kFacilityIE)
      return element.get();
  return nullptr;
}

std::string ssctPrinted(const PSTNISDNInformationElement& element) {
  std::ostringstream text;
  element.write(text);
  return text.str();
}

// One BER value of the type at the offset, stepped over; false, logged, when it cannot be read.
bool ssctDecode(asn_TYPE_descriptor_t& type, void** value, const PSTNISDNInformationElement& element,
                std::size_t& offset, const Logger& logger) {
  // No stack limit (its default needs a context of zero): the run time
  // measures the stack by frame addresses, which the address sanitizer
  // moves to the heap; an element of at most 255 octets nests little.
  asn_codec_ctx_t context{0};
  // The decoder gets only the octets left after the offset. The offset must not exceed the length,
  // or the unsigned subtraction would wrap to a huge size.
  const asn_dec_rval_t result =
      ber_decode(&context, &type, value, element.getOctetData() + offset, element.getLength() - offset);
  // The offset moves on success only: a value of 8 octets read at offset 1 leaves it at 9, where
  // the next one starts.
  if (result.code == RC_OK) {
    offset += result.consumed;
    return true;
  }
  // The element is already complete, so a request for more octets means that it was cut short and
  // is an error like the other. The decoder may have allocated part of the value by then, which
  // the caller has to free.
  if (result.code == RC_WMORE) {
    QUORVEL_ERROR(logger, "Decoding of ROSE component failed because bytes are missing. Current offset: "
                              << offset + result.consumed << "\nInformation Element: " << ssctPrinted(element));
  } else {
    QUORVEL_ERROR(logger, "Decoding of ROSE component failed. Current offset: "
                              << offset + result.consumed << "\nInformation Element: " << ssctPrinted(element));
  }
  return false;
}

// The header of the first Facility element stepped over, then its component.
SSCTRosPtr ssctDecodeComponent(const PSTNISDNInformationElementList& elements, const Logger& logger) {
  const PSTNISDNInformationElement* element = ssctFirstFacility(elements);
  if (element == nullptr) {
    Assertion::report("facilityIE != 0", logger, QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  std::size_t offset = 0;
  // The length is tested first, so an empty element is never read. The increment steps over the
  // profile, and the extension is decoded from offset 1.
  if (element->getLength() == 0 || element->getOctetData()[offset++] != SSCTFacility::kProtocolProfile) {
    Assertion::report("pIEData[currentOffset++] == (0x80u + 0x1F)", logger, QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  // Null tells the decoder to allocate the structure itself.
  NetworkFacilityExtension_t* extension = nullptr;
  const bool headerRead = ssctDecode(asn_DEF_NetworkFacilityExtension, reinterpret_cast<void**>(&extension), *element,
                                     offset, logger);
  // Freed before the result is looked at, since a failed decoding may leave a partial structure.
  // The contents are not used; decoding serves to find where the extension ends.
  ASN_STRUCT_FREE(asn_DEF_NetworkFacilityExtension, extension);
  if (!headerRead) return nullptr;
  // The interpretation component may be left out: its default applies.
  constexpr unsigned char kInterpretationTag = 0x8B;
  // Only a look at the next octet: with any other tag the offset stays, and that octet is decoded
  // as the start of the ROS component.
  if (offset < element->getLength() && element->getOctetData()[offset] == kInterpretationTag) {
    InterpretationComponent_t* interpretation = nullptr;
    const bool read = ssctDecode(asn_DEF_InterpretationComponent, reinterpret_cast<void**>(&interpretation), *element,
                                 offset, logger);
    ASN_STRUCT_FREE(asn_DEF_InterpretationComponent, interpretation);
    if (!read) return nullptr;
  }
  QUORVEL_DEBUG(logger, "Offset in Facility IE before starting to decode Service APDU: " << offset);
  ROS_t* ros = nullptr;
  const bool read = ssctDecode(asn_DEF_ROS, reinterpret_cast<void**>(&ros), *element, offset, logger);
  // Ownership is taken before `read` is tested, so that a partly decoded component is freed when
  // null is returned.
  SSCTRosPtr owned(ros);
  return read ? std::move(owned) : nullptr;
}

}  // namespace

// May be called several times for one value, so it appends. `key` is the buffer that ssctEncode
// gave to der_encode, and a negative return would abort the encoding.
int SSCTFacility::encoderWriteCallback(const void* buffer, std::size_t size, void* key) {
  QUORVEL_TRACE(ssctEncoderLogger(), "DER encoder wrote " << size << " octets");
  const auto* octets = static_cast<const unsigned char*>(buffer);
  static_cast<Contents*>(key)->insert(static_cast<Contents*>(key)->end(), octets, octets + size);
  return 0;
}

bool SSCTFacility::appendHeader(Contents& contents, const Logger& logger) {
  Contents header{kProtocolProfile};
  // Zeroed, so optional members not set here are left out of the encoding. It owns no heap memory
  // and needs no freeing.
  NetworkFacilityExtension_t extension{};
  extension.sourceEntity = EntityType_endPINX;
  extension.destinationEntity = EntityType_endPINX;
  if (!ssctEncode(header, asn_DEF_NetworkFacilityExtension, &extension,
                  "(SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg) Unexpected error: could not encode "
                  "NetworkFacilityExtension (at ",
                  logger))
    return false;
  // Asks the receiver to reject an invoke it does not recognise, instead of discarding it silently
  // or clearing the call.
  InterpretationComponent_t interpretation = InterpretationComponent_rejectAnyUnrecognisedInvokePdu;
  if (!ssctEncode(header, asn_DEF_InterpretationComponent, &interpretation,
                  "(SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg) Unexpected error: could not encode "
                  "InterpretationComponent (at ",
                  logger))
    return false;
  contents.insert(contents.end(), header.begin(), header.end());
  return true;
}

bool SSCTFacility::appendInitiate(Contents& contents, const std::string& destination, const std::string& ani,
                                  bool awaitConnect, const Logger& logger) {
  SSCTInitiateArg_t argument{};
  // The destination becomes the number to reroute to, and the calling number the address of the
  // transferred party. Both go as unknownPartyNumber, which states no type of number.
  argument.rerouteingNumber.present = PartyNumber_PR_unknownPartyNumber;
  argument.transferredAddress.present = PresentedAddressScreened_PR_presentationAllowedAddress;
  AddressScreened_t& address = argument.transferredAddress.choice.presentationAllowedAddress;
  address.partyNumber.present = PartyNumber_PR_unknownPartyNumber;
  address.screeninglndicator = ScreeningIndicator_userProvidedNotScreened;
  // 1 asks the far end to report success only once the new call is connected, 0 already when it
  // alerts.
  argument.awaitConnect = awaitConnect ? 1 : 0;
  // A flag in place of an early return, so that the one free below also releases a first number
  // already copied when the second fails.
  bool filled = true;
  if (OCTET_STRING_fromBuf(&argument.rerouteingNumber.choice.unknownPartyNumber, destination.data(),
                           static_cast<int>(destination.size())) != 0) {
    Assertion::report("OCTET_STRING_fromBuf(&ssctInitiateArg.rerouteingNumber.choice.unknownPartyNumber, ...) == 0",
                      logger, QUORVEL_FILE, __LINE__);
    filled = false;
  } else if (OCTET_STRING_fromBuf(&address.partyNumber.choice.unknownPartyNumber, ani.data(),
                                  static_cast<int>(ani.size())) != 0) {
    Assertion::report("OCTET_STRING_fromBuf(&ssctInitiateArg.transferredAddress.choice.presentationAllowedAddress."
                      "partyNumber.choice.unknownPartyNumber, ...) == 0",
                      logger, QUORVEL_FILE, __LINE__);
    filled = false;
  }
  ROS_t ros{};
  ros.present = ROS_PR_invoke;
  ssctSetInvokeId(ros.choice.invoke.invokeId);
  ssctSetLocalCode(ros.choice.invoke.opcode, kSSCTInitiate);
  // The argument is an open type: encoded on its own, then carried whole.
  if (filled) ros.choice.invoke.argument = ANY_new_fromType(&asn_DEF_SSCTInitiateArg, &argument);
  // The open type holds its own encoded octets by now, so the copied numbers can go on every path.
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_SSCTInitiateArg, &argument);
  if (!filled) return false;
  // Null means that the argument could not be encoded. `ros` owns nothing on the heap then, so
  // returning without a free leaks nothing.
  if (ros.choice.invoke.argument == nullptr) {
    QUORVEL_ERROR(logger, "(SSCTChannelImpl::ssctTransfer) Unexpected error: could not encode ROS (at SSCTInitiateArg)");
    return false;
  }
  return ssctEncodeComponent(contents, ros, "(SSCTChannelImpl::ssctTransfer) Unexpected error: could not encode ROS (at ",
                             logger);
}

// Answers an ssctInitiate with its operation code and no further result value.
bool SSCTFacility::appendReturnResult(Contents& contents, const Logger& logger) {
  ROS_t ros{};
  ros.present = ROS_PR_returnResult;
  ssctSetInvokeId(ros.choice.returnResult.invokeId);
  // Freed with the component, by the run time.
  auto* result = static_cast<ReturnResult::ReturnResult__result*>(calloc(1, sizeof(ReturnResult::ReturnResult__result)));
  if (result == nullptr) {
    QUORVEL_ERROR(logger, "(SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg) Unexpected error: could not encode Return "
                          "Result ROS (at ReturnResult)");
    return false;
  }
  ssctSetLocalCode(result->opcode, kSSCTInitiate);
  // From here the component owns `result`, and ssctEncodeComponent frees it whether or not the
  // encoding succeeds.
  ros.choice.returnResult.result = result;
  return ssctEncodeComponent(
      contents, ros,
      "(SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg) Unexpected error: could not encode Return Result ROS (at ",
      logger);
}

// The code goes out in the local form, the one form readReturnError accepts: 1006 written here is
// read back as 1006.
bool SSCTFacility::appendReturnError(Contents& contents, long errorCode, const Logger& logger) {
  ROS_t ros{};
  ros.present = ROS_PR_returnError;
  ssctSetInvokeId(ros.choice.returnError.invokeId);
  ssctSetLocalCode(ros.choice.returnError.errcode, errorCode);
  return ssctEncodeComponent(
      contents, ros,
      "(SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg) Unexpected error: could not encode Return Error ROS (at ",
      logger);
}

// `errorCode` is written only when true is returned.
bool SSCTFacility::readReturnError(const PSTNISDNInformationElementList& elements, long& errorCode,
                                   const Logger& logger) {
  const SSCTRosPtr ros = ssctDecodeComponent(elements, logger);
  if (ros == nullptr) return false;
  if (ros->present != ROS_PR_returnError) {
    QUORVEL_ERROR(logger, "ROSE component in result to the SSCT transfer is not a ReturnError as expected.");
    return false;
  }
  const Code_t& code = ros->choice.returnError.errcode;
  // An error code may also be an object identifier, which has no integer that could be mapped to a
  // failure.
  if (code.present != Code_PR_local) {
    QUORVEL_ERROR(logger, "Unexpected error: Single Step transfer error code defined via an Object Identifier");
    return false;
  }
  // Copied out, because `code` refers into the component, which is freed on return.
  errorCode = code.choice.local;
  return true;
}

bool SSCTFacility::carriesInitiate(const PSTNISDNInformationElementList& elements, const Logger& logger) {
  const SSCTRosPtr ros = ssctDecodeComponent(elements, logger);
  // Each selector is tested before the member it selects, as the alternatives share storage and
  // another one's octets would otherwise be read as an operation code.
  return ros != nullptr && ros->present == ROS_PR_invoke && ros->choice.invoke.opcode.present == Code_PR_local &&
         ros->choice.invoke.opcode.choice.local == kSSCTInitiate;
}

}  // namespace Quorvel::Dialogic
