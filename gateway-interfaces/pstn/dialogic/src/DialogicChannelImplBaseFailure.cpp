// Why an outbound call failed, as the call engine knows failures, and the
// leg switches and hunting order that go with the channel's outbound side.
#include <strings.h>

#include <cstring>
#include <ios>
#include <string>

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <quorvel/BoostRegex>
#include <quorvel/DynCastAssert>
#include <quorvel/ParameterTrie>

#include "DialogicBuild.h"
#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kMakeCallFailTypeName = "ChannelImplBase::getMakeCallFailType";
constexpr const char* kCpaEnableKey = "pstn.out.cpa.enable";
constexpr const char* kEnhancedAmdKey = "pstn.out.cpa.enhancedAMD";

// The ISDN library's value for Q.931 cause 17 (user busy).
constexpr long kIsdnUserBusy = 0x211;
// The DM3 library's value when both ends seized the channel.
constexpr long kDm3Glare = 0x165;

// Results of the special-information-tone analysis that only the HMP
// software reports; our board software headers do not name them.
constexpr int kGcrvVacantCircuit = 0x56f;
constexpr int kGcrvSitUnknown = 0x570;
constexpr int kGcrvNoCircuitInterLata = 0x571;
constexpr int kGcrvReorderInterLata = 0x572;
constexpr int kGcrvIneffectiveOther = 0x573;

// For the free functions of this namespace, which have no channel whose getLogger() they could
// use. It is never deleted, so it outlives every channel.
const Logger& failureClassLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.ChannelImplBase");
  return *logger;
}

// Matched against the call-control library's text, built once for the life
// of the process.
struct SitWords {
  static const SitWords& get() {
    static const SitWords* const words = new SitWords;
    return *words;
  }
  // The word boundaries keep "sit" from matching inside a longer word such as "transit", and icase
  // accepts "SIT" as well as "sit".
  BoostRegex sit{"\\bsit\\b", boost::regex::icase};
  BoostRegex reorder{"\\breorder\\b", boost::regex::icase};
  BoostRegex noCircuit{"\\bno circuit\\b", boost::regex::icase};
  BoostRegex custIrreg{"\\bcust irreg\\b", boost::regex::icase};
};

// The ccValue and ccMsg fields have a meaning only within the call-control library that set them,
// so the library is checked before either is interpreted. Validity is tested first, since the
// record may not be read without it.
bool hasGcInfoFrom(const DialogicEvent& event, int ccLibId) {
  return event.isGcInfoValid() && event.getGCInfo().ccLibId == ccLibId;
}

// The caller must have checked isGcInfoValid(). A null message becomes an empty text, because
// building a std::string from a null pointer is undefined.
std::string ccMessageOf(const DialogicEvent& event) {
  const char* message = event.getGCInfo().ccMsg;
  return message != nullptr ? message : "";
}

// The DM3 library's congestion text names the special information tone
// the network played.
ConnectionFailureEnum congestionFailure(const DialogicEvent& event) {
  // Busy is the fallback throughout: for another library, for a text without the word "sit", and
  // for a tone that none of the patterns names. A text "SIT reorder" gives
  // SIT_REORDER_CONN_FAILURE, while "reorder" alone stays busy.
  if (!hasGcInfoFrom(event, GC_DM3CC_LIB)) return BUSY_CONN_FAILURE;
  const std::string message = ccMessageOf(event);
  const SitWords& words = SitWords::get();
  if (!BoostRegex::regex_search(message, words.sit)) return BUSY_CONN_FAILURE;
  // The first match wins, so a text naming both reorder and no circuit is reported as reorder.
  if (BoostRegex::regex_search(message, words.reorder)) return SIT_REORDER_CONN_FAILURE;
  if (BoostRegex::regex_search(message, words.noCircuit)) return SIT_NO_CIRCUIT_FOUND_CONN_FAILURE;
  if (BoostRegex::regex_search(message, words.custIrreg)) return SIT_VACANT_CIRCUIT_CONN_FAILURE;
  return BUSY_CONN_FAILURE;
}

// Both "sit" and "cust irreg" must appear. Without them the caller reports an unallocated number
// as an invalid number instead of a vacant circuit.
bool isVacantCircuitSit(const DialogicEvent& event) {
  if (!hasGcInfoFrom(event, GC_DM3CC_LIB)) return false;
  const std::string message = ccMessageOf(event);
  const SitWords& words = SitWords::get();
  return BoostRegex::regex_search(message, words.sit) && BoostRegex::regex_search(message, words.custIrreg);
}

// The tone results of the HMP software; false where the build's software
// does not report them.
bool hmpSitFailure(int value, ConnectionFailureEnum& kind) {
  // In a build without this software the values are not interpreted at all, and the caller logs
  // them as unexpected.
  if (!kHmp200Build) return false;
  switch (value) {
    case kGcrvVacantCircuit:
      kind = SIT_VACANT_CIRCUIT_CONN_FAILURE;
      return true;
    case kGcrvSitUnknown:
      kind = SIT_UNKNOWN_CONN_FAILURE;
      return true;
    case kGcrvNoCircuitInterLata:
      QUORVEL_INFO(failureClassLogger(), "InterLATA no circuit SIT tone mapped to standard no circuit SIT");
      kind = SIT_NO_CIRCUIT_FOUND_CONN_FAILURE;
      return true;
    case kGcrvReorderInterLata:
      QUORVEL_INFO(failureClassLogger(), "InterLATA reorder SIT tone mapped to standard reorder SIT");
      kind = SIT_REORDER_CONN_FAILURE;
      return true;
    case kGcrvIneffectiveOther:
      kind = SIT_INEFFECTIVE_OTHER_CONN_FAILURE;
      return true;
    // Here kind is left untouched, so the caller keeps the undefined failure it started with.
    default:
      return false;
  }
}

// An unset number sorts first; -1 below, 1 above, 0 equal.
int compareFallible(const Fallible<int>& mine, const Fallible<int>& theirs) {
  // With a number missing, the difference of the two validity flags gives the order: unset against
  // 3 is 0 - 1 = -1, 3 against unset is 1, and two unset numbers are equal.
  if (!mine.valid() || !theirs.valid()) return static_cast<int>(mine.valid()) - static_cast<int>(theirs.valid());
  if (mine.getValue() == theirs.getValue()) return 0;
  return mine.getValue() < theirs.getValue() ? -1 : 1;
}

}  // namespace

// Turns the result value of a failed call into one failure kind. The value alone often does not
// decide: signalling type, board family, the library's own code or text, and the detected tones
// refine it. A value that no row knows ends as UNDEF_CONN_FAILURE with a warning. A blocked line
// is answered before the result value is looked at.
ConnectionFailureType ChannelImplBase::getMakeCallFailType(const DialogicEvent& event) {
  if (event.getDialogicEvtType() == GCEV_BLOCKED) return ConnectionFailureType(PSTN_PROTOCOL_CONN_FAILURE);

  ConnectionFailureEnum kind = UNDEF_CONN_FAILURE;
  // An event without result information has no result value: it falls to
  // the unexpected row rather than reading an empty record.
  const int value = event.isGcInfoValid() ? event.getResultValue() : 0;
  switch (value) {
    case EGC_CCLIBSPECIFIC:
      // Only the ISDN library's user-busy code is recognised here; any other library-specific
      // error keeps the undefined kind.
      if (hasGcInfoFrom(event, GC_ISDN_LIB) && event.getGCInfo().ccValue == kIsdnUserBusy) {
        kind = BUSY_CONN_FAILURE;
      } else {
        QUORVEL_WARN(getLogger(), "unexpected EGC_CCLIBSPECIFIC result value");
      }
      break;
    case EGC_BUSY:
    case GCRV_BUSY:
      // A Springware analog line tells the fast busy of a congested
      // network from the busy of the called party only by the tone.
      kind = getSignalingType() == PSTN::ANALOG_SIGNALING && getBoardFamily() == SpringWare &&
                     ATDX_CRTNID(getNetworkDeviceHandle()) == TID_BUSY2
                 ? NO_RESOURCE_CONN_FAILURE
                 : BUSY_CONN_FAILURE;
      break;
    case GCRV_NORMAL:
      QUORVEL_WARN(getLogger(), "Got GCRV_NORMAL in DialogicBoardChannel::getMakeCallFailType. Event = " << event);
      kind = PSTN_PROTOCOL_CONN_FAILURE;
      break;
    case GCRV_ALARM:
      kind = PSTN_PROTOCOL_CONN_FAILURE;
      break;
    case GCRV_TIMEOUT:
    case GCRV_NOANSWER:
      kind = NO_ANSWER_CONN_FAILURE;
      break;
    // The braces give the two constants a scope of their own; without them the later case labels
    // would jump past their initialisation, which does not compile.
    case GCRV_PROTOCOL: {
      const PSTN::SignalingType signaling = getSignalingType();
      const bool digital = signaling == PSTN::ISDN_SIGNALING || signaling == PSTN::T1_CAS_SIGNALING ||
                           signaling == PSTN::E1_CAS_SIGNALING;
      // All three conditions must hold, because the glare value belongs to the DM3 library on
      // digital lines. The same number on an analog line or another board family stays a plain
      // protocol failure.
      if (digital && getBoardFamily() == DM3 && event.isGcInfoValid() && event.getGCInfo().ccValue == kDm3Glare) {
        QUORVEL_INFO(getLogger(), "PSTN protocol failure (glare) while making call");
        kind = GLARE_CONN_FAILURE;
      } else {
        QUORVEL_DEBUG(getLogger(), "PSTN protocol failure while making" << " call: " << event);
        kind = PSTN_PROTOCOL_CONN_FAILURE;
      }
      break;
    }
    case GCRV_CCLIBSPECIFIC:
      // This search is case-sensitive, unlike the SIT patterns above, so the library's text must
      // contain exactly "channel not available" to count as glare.
      if (getSignalingType() == PSTN::ISDN_SIGNALING && event.isGcInfoValid() &&
          ccMessageOf(event).find("channel not available") != std::string::npos) {
        QUORVEL_INFO(getLogger(),
                     "Dialogic Call Control-specific failure while making" << " call: " << event.getGCInfo());
        kind = GLARE_CONN_FAILURE;
      } else {
        QUORVEL_DEBUG(getLogger(), "Dialogic Call Control-specific failure while making" << " call: " << event);
        kind = PSTN_PROTOCOL_CONN_FAILURE;
      }
      break;
    case GCRV_NOT_INSERVICE:
    case GCRV_CEPT:
      // The result value says only that a tone was met, not which one, so the kind is taken from
      // the SIT analysis.
      kind = getSITFailureType().getValue();
      break;
    case GCRV_NORB:
      kind = NO_RINGBACK_CONN_FAILURE;
      break;
    case GCRV_STOPD:
      kind = CALL_PROGRESS_STOPPED_CONN_FAILURE;
      break;
    case GCRV_CPERROR:
      QUORVEL_WARN(getLogger(), "Unexpected MakeCall failure cause for channel " << getName() << ": GCRV_CPERROR");
      kind = PSTN_PROTOCOL_CONN_FAILURE;
      break;
    case GCRV_DIALTONE:
      kind = NO_DIALTONE_CONN_FAILURE;
      break;
    case GCRV_UNALLOCATED:
      if (isVacantCircuitSit(event)) {
        kind = SIT_VACANT_CIRCUIT_CONN_FAILURE;
      } else {
        QUORVEL_WARN(getLogger(), "Number not allocated failure while making" << " call: " << event);
        kind = INVALID_NUMBER_CONN_FAILURE;
      }
      break;
    case GCRV_CONGESTION:
      kind = congestionFailure(event);
      break;
    case GCRV_REJECT:
      kind = REJECT_CONN_FAILURE;
      break;
    case GCRV_GLARE:
      kind = GLARE_CONN_FAILURE;
      break;
    default:
      // The HMP values are tried last, so they never take precedence over a case above. An event
      // without result information arrives here with 0 and is logged as 0x0.
      if (!hmpSitFailure(value, kind)) {
        QUORVEL_WARN(getLogger(), "unexpected GC Result Value 0x" << std::hex << value << std::dec << " in "
                                                                  << kMakeCallFailTypeName);
      }
      break;
  }

  const ConnectionFailureType failure(kind);
  QUORVEL_DEBUG(getLogger(), kMakeCallFailTypeName << " : returns " << failure);
  QUORVEL_INFO(getLogger(), "Connection Failure encountered (PSTN Out) :" << getConnFailEnumString(kind));
  return failure;
}

// A missing key quietly means false. The value is compared without regard to case, so "TRUE" is
// accepted, while "yes" or an empty text logs the error and also gives false.
bool ChannelImplBase::mediaDetectionRequired(const ParameterTrie& outLegParameters) {
  std::string value;
  if (!outLegParameters.getStringParameter(kCpaEnableKey, value)) {
    // The read can fail although the key exists, when its value cannot be had as a string. That
    // case goes on to the error below rather than passing for a missing key.
    if (!outLegParameters.parameterDefined(kCpaEnableKey)) return false;
  } else if (strcasecmp(value.c_str(), "true") == 0) {
    return true;
  } else if (strcasecmp(value.c_str(), "false") == 0) {
    return false;
  }
  QUORVEL_ERROR(getLogger(), kCpaEnableKey
                                 << " call info parameter in routing rules must be set to either 'true' or 'false'");
  return false;
}

// Anything but "true" gives false without a message, unlike the CPA key. The CPA check looks at
// the channel's accepted setting, so media detection has to be set before this is asked for the
// warning to be right.
bool ChannelImplBase::EAMDDetectionRequired(const ParameterTrie& outLegParameters) {
  std::string value;
  if (!outLegParameters.getStringParameter(kEnhancedAmdKey, value) || strcasecmp(value.c_str(), "true") != 0)
    return false;
  QUORVEL_DEBUG(getLogger(), "Enhanced Ansering Machine Detection is enabled");
  // The mismatch is only reported; the answer stays true.
  if (!m_bMediaDetectionEnabled) {
    QUORVEL_WARN(getLogger(), "Enhance Answering Machine Detection is enabled but CPA is disable. Review your "
                              "routing rules and ensure that "
                                  << kEnhancedAmdKey << " is consistent with " << kCpaEnableKey);
  }
  return true;
}

// Orders by board, then channel, then display name. Comparing numbers puts channel 2 before
// channel 10, which a comparison of names would reverse, and board 1 channel 10 comes before board
// 2 channel 1. Two equal channels give false both ways, as a sort requires.
bool ChannelImplBase::comesBefore(const PSTNChannel& other) const {
  // If the other channel is not a Dialogic one, there are no numbers to compare and the names
  // alone decide.
  const ChannelImplBase* dialogic = QUORVEL_DYNCAST_ASSERT(const ChannelImplBase, &other);
  if (dialogic != nullptr) {
    if (const int byBoard = compareFallible(m_board, dialogic->m_board); byBoard != 0) return byBoard < 0;
    if (const int byChannel = compareFallible(m_channel, dialogic->m_channel); byChannel != 0) return byChannel < 0;
  }
  return std::strcmp(getDisplayName(), other.getDisplayName()) < 0;
}

}  // namespace Quorvel::Dialogic
