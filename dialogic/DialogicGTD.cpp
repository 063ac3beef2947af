/*
 * Reads tone definitions from a text file and passes them to the voice library. loadFromFile()
 * parses each usable line with read(), checks it with validateToneDefinition() and stores it under
 * its tone id. The id then decides the route: call-progress ids are changed through the upd
 * methods, while the others are built and added to a device by addTone() and switched by
 * enableTone() and disableTone(). The library holds one pending tone between build and add, so
 * both steps share a process-wide mutex. A static flag set while reading tells the reorder tone
 * methods whether they have anything to do.
 */
#include "DialogicGTD.h"

#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <strings.h>

#include <quorvel/TraceScope>

#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

const Logger& gtdLogger() {
  static const Logger logger("quorvel.pstn.dialogic.GTD");
  return logger;
}

// Made when the library is loaded.
[[maybe_unused]] const Logger& g_gtdLoggerAtLoad = gtdLogger();

struct ToneIdName {
  const char* name;
  unsigned int id;
};

// The ids run from 250 to 263 without 257, which is exactly the set isCallProgressTone() accepts;
// the two must change together.
constexpr ToneIdName kToneIds[] = {
    {"TID_DIAL_LCL", 250},  {"TID_DIAL_INTL", 251},          {"TID_DIAL_XTRA", 252},
    {"TID_BUSY1", 253},     {"TID_BUSY2", 255},              {"TID_RNGBK1", 254},
    {"TID_RNGBK2", 256},    {"TID_FAX1", 258},               {"TID_FAX2", 259},
    {"TID_SIT_NO_CIRCUIT", 260}, {"TID_SIT_OPERATOR_INTERCEPT", 261}, {"TID_SIT_REORDER_TONE", 263},
    {"TID_SIT_VACANT_CIRCUIT", 262}};

// The types a definition file may name. A type missing from this list is rejected by
// parseToneType(), even if ToneDetector has a name for it.
constexpr ToneDetector::ToneType kToneTypes[] = {
    ToneDetector::SPRINGWARE_CALL_PROGRESS_TONE, ToneDetector::HMP_CALL_PROGRESS_TONE,
    ToneDetector::CUSTOM_TONE_RELAY,             ToneDetector::DISCONNECT_TONE,
    ToneDetector::LOCAL_DIAL_TONE,               ToneDetector::INTERNATIONAL_DIAL_TONE,
    ToneDetector::EXTRA_DIAL_TONE,               ToneDetector::POST_AMD_TONE,
    ToneDetector::HMP_PRE_CONNECT_REORDER_TONE};

// Keeps one tone's build and its addition together: the library holds one
// pending tone a process.
std::mutex g_toneBuildMutex;

const char* edgeName(int edge) { return edge == TN_LEADING ? "TN_LEADING" : "TN_TRAILING"; }

// The other build's call-progress lines are not ours.
const char* otherBuildsCallProgressType() {
  return kHmp200Build ? "SPRINGWARE_CALL_PROGRESS_TONE" : "HMP_CALL_PROGRESS_TONE";
}

// True for an empty line too, and for one holding only a carriage return. The cast matters because
// isspace is undefined for negative char values.
bool isBlank(const std::string& line) {
  for (char c : line)
    if (std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

}  // namespace

bool GTDData::m_sbHMPFastBusyToneCreated = false;

// Compares the id and the twelve numbers of a definition. The name and the tone type are left out,
// so two records that differ only in those are equal.
bool operator==(const GTDData& a, const GTDData& b) {
  return a.m_uiToneId == b.m_uiToneId && a.m_uiFreq1 == b.m_uiFreq1 && a.m_uiFreq1Dev == b.m_uiFreq1Dev &&
         a.m_uiFreq2 == b.m_uiFreq2 && a.m_uiFreq2Dev == b.m_uiFreq2Dev && a.m_iExtra1 == b.m_iExtra1 &&
         a.m_iExtra2 == b.m_iExtra2 && a.m_uiOnTime == b.m_uiOnTime && a.m_iOnTimeDev == b.m_iOnTimeDev &&
         a.m_uiOffTime == b.m_uiOffTime && a.m_uiOffTimeDev == b.m_uiOffTimeDev &&
         a.m_uiLeadingEdge == b.m_uiLeadingEdge && a.m_uiRepCount == b.m_uiRepCount;
}

// Tries the known names without regard to case, then a plain number. The output is written only on
// success.
bool GTDData::parseToneId(const char* text, unsigned int& id) const {
  if (text == nullptr) return false;
  for (const ToneIdName& entry : kToneIds) {
    if (strcasecmp(text, entry.name) == 0) {
      id = entry.id;
      return true;
    }
  }
  // In the other build this name falls through to the number test and fails there, as it does not
  // begin with a digit.
  if (kHmp200Build && strcasecmp(text, "TID_FASTBUSY") == 0) {
    id = TID_FASTBUSY;
    return true;
  }
  // A number, whatever follows it.
  const char* end = text + std::strlen(text);
  unsigned int value = 0;
  // Reads the leading digits and ignores the rest, so "300abc" gives 300. A sign or a letter in
  // front fails, as does a number too large for the type.
  if (std::from_chars(text, end, value).ec != std::errc()) return false;
  id = value;
  return true;
}

// Compares with the names ToneDetector itself prints, ignoring case, so parsing and logging cannot
// drift apart. Null and unknown text both give UNDEF_TONE_TYPE.
ToneDetector::ToneType GTDData::parseToneType(const char* text) {
  if (text == nullptr) return ToneDetector::UNDEF_TONE_TYPE;
  for (ToneDetector::ToneType type : kToneTypes)
    if (strcasecmp(text, ToneDetector::getToneTypeString(type)) == 0) return type;
  return ToneDetector::UNDEF_TONE_TYPE;
}

// These ids are changed through the upd methods; addTone() passes over them, and enableTone() and
// disableTone() refuse them.
bool GTDData::isCallProgressTone(unsigned int id) { return id >= 250 && id <= 263 && id != 257; }

bool GTDData::isCallProgressTone(ToneDetector::ToneType type) {
  return type == ToneDetector::SPRINGWARE_CALL_PROGRESS_TONE || type == ToneDetector::HMP_CALL_PROGRESS_TONE;
}

// Expects the name or id, twelve numbers and the tone type, separated by white space; whatever
// follows the type is not read. The caller learns of a failure from the stream's fail state, since
// the exceptions used inside are caught here.
std::istream& GTDData::read(std::istream& in) {
  // Makes every failed extraction throw, so the steps below need no test of their own. The stream
  // must arrive without a failure: exceptions() throws at once for a bit already set, and this
  // line is outside the try block.
  in.exceptions(std::ios::badbit | std::ios::failbit);
  try {
    m_uiToneId = 0;
    in >> m_strToneName;
    if (!parseToneId(m_strToneName.c_str(), m_uiToneId)) {
      QUORVEL_ERROR(gtdLogger(), "ToneID argument given for " << m_strToneName
                                                              << "in the Global Tone Definition file is invalid");
      // Throws, because failbit is in the exception mask: the numbers after a bad id are never
      // read.
      in.setstate(std::ios::failbit);
    }
    in >> m_uiFreq1 >> m_uiFreq1Dev >> m_uiFreq2 >> m_uiFreq2Dev >> m_iExtra1 >> m_iExtra2 >> m_uiOnTime >>
        m_iOnTimeDev >> m_uiOffTime >> m_uiOffTimeDev >> m_uiLeadingEdge >> m_uiRepCount;
    // The type the record keeps if the word after the numbers is missing or unknown.
    m_eToneType = ToneDetector::CUSTOM_TONE_RELAY;
    std::string word;
    in >> word;
    const ToneDetector::ToneType type = parseToneType(word.c_str());
    if (type == ToneDetector::UNDEF_TONE_TYPE) {
      QUORVEL_ERROR(gtdLogger(), "Tone type argument " << word << " given for toneID " << m_uiToneId
                                                       << " in the global tone definition file is invalid");
      in.setstate(std::ios::failbit);
    }
    // The fast-busy tone gets a type of its own, and the flag records that the file defined it.
    // The flag is static: it holds for the process, not for one device, and enableHMPReorderTone()
    // and disableHMPReorderTone() test it.
    if (kHmp200Build && type == ToneDetector::HMP_CALL_PROGRESS_TONE && m_uiToneId == TID_FASTBUSY) {
      m_eToneType = ToneDetector::HMP_PRE_CONNECT_REORDER_TONE;
      m_sbHMPFastBusyToneCreated = true;
    } else {
      m_eToneType = type;
    }
  } catch (const std::ios_base::failure&) {
  }
  return in;
}

// Debounce is written as an on-time deviation that is the exact negative of the on time: on time
// 40 with deviation -40 qualifies, -30 does not. An on time of 0 never does. The 64-bit arithmetic
// keeps the negation from overflowing.
bool GTDData::isDebounce() const {
  return m_iOnTimeDev < 0 && static_cast<std::int64_t>(m_iOnTimeDev) == -static_cast<std::int64_t>(m_uiOnTime);
}

bool GTDData::validateToneDefinition() const {
  // Other tones pass unchecked at this point; for them the library's answer in buildTone() and
  // addTone() decides.
  if (!isCallProgressTone(m_uiToneId)) return true;
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::validateToneDefinition");
  QUORVEL_DEBUG(gtdLogger(), "Validate " << m_strToneName << " Call Progress Tone definition");
  // The numbers are taken as the library takes them: signed.
  const auto freq1 = static_cast<std::int32_t>(m_uiFreq1);
  const auto freq1Dev = static_cast<std::int32_t>(m_uiFreq1Dev);
  const auto freq2 = static_cast<std::int32_t>(m_uiFreq2);
  const auto freq2Dev = static_cast<std::int32_t>(m_uiFreq2Dev);
  const auto onTime = static_cast<std::int32_t>(m_uiOnTime);
  const auto offTime = static_cast<std::int32_t>(m_uiOffTime);
  const auto offTimeDev = static_cast<std::int32_t>(m_uiOffTimeDev);
  // A minus sign in the file wraps when read into an unsigned field: -5 becomes 4294967291, and
  // the casts above turn it back into -5. The on-time deviation is absent because a negative value
  // there can be legal.
  if (freq1 < 0 || freq1Dev < 0 || freq2 < 0 || freq2Dev < 0 || onTime < 0 || offTime < 0 || offTimeDev < 0) {
    QUORVEL_ERROR(gtdLogger(), m_strToneName << " has a negative parameter that is not allowed" << std::endl);
    return false;
  }
  // With on time 40, a deviation of -40 goes on to the next check while -10 is refused here.
  if (m_iOnTimeDev < 0 && !isDebounce()) {
    QUORVEL_ERROR(gtdLogger(), m_strToneName << " ON time deviation value " << m_iOnTimeDev
                                             << " cannot be negative other than for debounce time setting"
                                             << std::endl);
    return false;
  }
  // A debounce tone has no off phase to measure, so both off values must be 0.
  if (isDebounce() && (offTime != 0 || offTimeDev != 0)) {
    QUORVEL_ERROR(gtdLogger(), m_strToneName
                                   << " Debounce time setting must have Off time & Off time deviation parameters "
                                      "set to 0 "
                                   << std::endl);
    return false;
  }
  // Keeps the lower limit, centre minus deviation, from going below zero: 480 with 30 passes, 20
  // with 30 does not. A second frequency of 0 therefore needs a deviation of 0. A debounce tone
  // passes, since its negative deviation is below the on time.
  if (freq1Dev > freq1 || freq2Dev > freq2 || m_iOnTimeDev > onTime || offTimeDev > offTime) {
    QUORVEL_ERROR(gtdLogger(),
                  m_strToneName << " has one deviation parameter greater than its center value. " << std::endl);
    return false;
  }
  return true;
}

// Leaves the tone pending in the library for the next dx_addtone, so the caller must hold
// g_toneBuildMutex until that call is made. A second frequency other than 0 selects a dual tone
// and an on time other than 0 selects cadence, which gives the four cases below.
bool GTDData::buildTone() const {
  const auto freq1 = static_cast<int>(m_uiFreq1);
  const auto freq1Dev = static_cast<int>(m_uiFreq1Dev);
  const auto freq2 = static_cast<int>(m_uiFreq2);
  const auto freq2Dev = static_cast<int>(m_uiFreq2Dev);
  const auto onTime = static_cast<int>(m_uiOnTime);
  const auto offTime = static_cast<int>(m_uiOffTime);
  const auto offTimeDev = static_cast<int>(m_uiOffTimeDev);
  const auto repCount = static_cast<int>(m_uiRepCount);
  // Used only by the two builds without cadence; the cadence calls take a repetition count
  // instead.
  const int edge = m_uiLeadingEdge != 0 ? TN_LEADING : TN_TRAILING;
  const bool cadence = m_uiOnTime != 0;
  if (cadence && isDebounce()) QUORVEL_DEBUG(gtdLogger(), "Doing leading edge detection with debounce time");
  // For example, frequencies 480 and 620 with an on time of 50 come here; with an on time of 0
  // they go to dx_blddt below.
  if (m_uiFreq2 != 0 && cadence) {
    QUORVEL_DEBUG(getVoiceApiLogger(), "dx_blddtcad(" << m_uiToneId << ", " << freq1 << ", " << freq1Dev << ", "
                                                      << freq2 << ", " << freq2Dev << ", " << onTime << ", "
                                                      << m_iOnTimeDev << ", " << offTime << ", " << offTimeDev
                                                      << ", " << repCount << ")");
    if (dx_blddtcad(m_uiToneId, freq1, freq1Dev, freq2, freq2Dev, onTime, m_iOnTimeDev, offTime, offTimeDev,
                    repCount) == -1) {
      QUORVEL_ERROR(gtdLogger(), "failed to build dialogic dual-frequency tone (with-cadence) " << m_uiToneId);
      return false;
    }
  } else if (m_uiFreq2 != 0) {
    QUORVEL_DEBUG(getVoiceApiLogger(), "dx_blddt(" << m_uiToneId << ", " << freq1 << ", " << freq1Dev << ", "
                                                   << freq2 << ", " << freq2Dev << ", " << edgeName(edge) << ")");
    if (dx_blddt(m_uiToneId, freq1, freq1Dev, freq2, freq2Dev, edge) == -1) {
      QUORVEL_ERROR(gtdLogger(), "failed to build dialogic dual-frequency tone " << m_uiToneId);
      QUORVEL_ERROR(getVoiceApiLogger(), "failed to build dialogic dual-frequency tone " << m_uiToneId);
      return false;
    }
  } else if (cadence) {
    // One frequency with cadence: a second frequency of 0 leads here, and its deviation is not
    // passed on.
    QUORVEL_DEBUG(getVoiceApiLogger(), "dx_bldstcad(" << m_uiToneId << ", " << freq1 << ", " << freq1Dev << ", "
                                                      << onTime << ", " << m_iOnTimeDev << ", " << offTime << ", "
                                                      << offTimeDev << ", " << repCount << ")");
    if (dx_bldstcad(m_uiToneId, freq1, freq1Dev, onTime, m_iOnTimeDev, offTime, offTimeDev, repCount) == -1) {
      QUORVEL_ERROR(gtdLogger(), "failed to build dialogic single-frequency tone (with cadence) " << m_uiToneId);
      return false;
    }
  } else {
    QUORVEL_DEBUG(getVoiceApiLogger(),
                  "dx_bldst(" << m_uiToneId << ", " << freq1 << ", " << freq1Dev << ", " << edgeName(edge) << ")");
    if (dx_bldst(m_uiToneId, freq1, freq1Dev, edge) == -1) {
      QUORVEL_ERROR(gtdLogger(), "failed to build dialogic single-frequency tone " << m_uiToneId);
      return false;
    }
  }
  return true;
}

// Builds the tone, adds it to the device and switches its detection off, so events start only
// after enableTone(). The last step's result is returned, so false can also mean that the tone was
// added but could not be disabled.
bool GTDData::addTone(int voiceDevice) const {
  // Reported as success so that a caller can run through a whole table without sorting out the
  // call-progress tones first.
  if (isCallProgressTone(m_uiToneId)) return true;
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::addTone");
  QUORVEL_DEBUG(gtdLogger(),
                "Adding GTD tone ID " << m_uiToneId << " of type " << ToneDetector::getToneTypeString(m_eToneType));
  // Without the lock, another thread's build could replace the pending tone before dx_addtone
  // runs, and this device would receive the wrong definition.
  std::lock_guard<std::mutex> guard(g_toneBuildMutex);
  if (!buildTone()) return false;
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_addtone(" << voiceDevice << ", 0, 0)");
  // Names only the device: the tone it adds is the one buildTone() has just left pending.
  if (dx_addtone(voiceDevice, 0, 0) == -1) {
    QUORVEL_ERROR(gtdLogger(), "dx_addtone failed for toneid " << m_uiToneId << " " << ATDVError(voiceDevice));
    return false;
  }
  // A new tone starts with its detection off.
  return disableTone(voiceDevice, m_uiToneId, DM_TONEON | DM_TONEOFF);
}

// The mask chooses which edges are reported, DM_TONEON, DM_TONEOFF or both. Call-progress ids are
// refused before the board is asked.
bool GTDData::enableTone(int voiceDevice, unsigned int id, int mask) {
  if (isCallProgressTone(id)) {
    QUORVEL_WARN(getVoiceApiLogger(), "The following Call Progress Tone " << id << "cannot be enabled as per GTD tones");
    return false;
  }
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::enableTone");
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_enbtone(" << voiceDevice << ", " << id << ", " << mask << ")");
  if (dx_enbtone(voiceDevice, static_cast<int>(id), static_cast<unsigned>(mask)) == -1) {
    QUORVEL_ERROR(getVoiceApiLogger(), "dx_enbtone failed : " << ATDVError(voiceDevice));
    QUORVEL_ERROR(gtdLogger(), "Unable to Enable Detection of Tone " << id << " " << ATDVError(voiceDevice));
    return false;
  }
  return true;
}

// The counterpart of enableTone(), also used by addTone() to silence a new tone. It is more
// lenient: a bad-parameter error from the device counts as success and is logged at debug level
// only.
bool GTDData::disableTone(int voiceDevice, unsigned int id, int mask) {
  if (isCallProgressTone(id)) {
    QUORVEL_WARN(getVoiceApiLogger(), "The following Call Progress Tone " << id << "cannot be enabled as per GTD tones");
    return false;
  }
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::disableTone");
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_distone(" << voiceDevice << ", " << id << ", " << mask << ")");
  if (dx_distone(voiceDevice, static_cast<int>(id), static_cast<unsigned>(mask)) == -1) {
    // A tone the device lacks is as good as disabled.
    if (ATDV_LASTERR(voiceDevice) == EDX_BADPARM) {
      QUORVEL_DEBUG(getVoiceApiLogger(), "dx_distone failed : " << ATDVError(voiceDevice));
      return true;
    }
    QUORVEL_ERROR(getVoiceApiLogger(), "dx_distone failed : " << ATDVError(voiceDevice) << " toneId: " << id);
    return false;
  }
  return true;
}

// Does nothing and succeeds unless this is the HMP build and a definition file supplied the
// fast-busy tone; otherwise each device would be asked for a tone nobody defined.
bool GTDData::enableHMPReorderTone(int voiceDevice, int mask) {
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::enableHMPPreConnectTone");
  if (kHmp200Build && m_sbHMPFastBusyToneCreated) return enableTone(voiceDevice, TID_FASTBUSY, mask);
  return true;
}

// Uses the same condition as the enabling method, so the two always act on the same set of cases.
bool GTDData::disableHMPReorderTone(int voiceDevice, int mask) {
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::disableHMPPreConnectTone");
  if (kHmp200Build && m_sbHMPFastBusyToneCreated) return disableTone(voiceDevice, TID_FASTBUSY, mask);
  return true;
}

// Replaces frequencies, durations and repetition count through three separate library calls. None
// of them names a device, so the change is not tied to one channel. Ids outside the call-progress
// set are passed over with success.
bool GTDData::updSpringwareCallProgressTone() const {
  if (!isCallProgressTone(m_uiToneId)) return true;
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::updSpringwareCallProgressTone");
  QUORVEL_DEBUG(gtdLogger(), "Updating " << m_strToneName << " Call Progress Tone");
  const auto id = static_cast<int>(m_uiToneId);
  if (dx_chgfreq(id, static_cast<int>(m_uiFreq1), static_cast<int>(m_uiFreq1Dev), static_cast<int>(m_uiFreq2),
                 static_cast<int>(m_uiFreq2Dev)) < 0) {
    QUORVEL_ERROR(gtdLogger(), "Failed to update " << m_strToneName << "Call Progress Tone frequency ");
    return false;
  }
  // The frequencies have already changed by now; a failure here or in the next call leaves the
  // tone partly updated.
  if (dx_chgdur(id, static_cast<int>(m_uiOnTime), m_iOnTimeDev, static_cast<int>(m_uiOffTime),
                static_cast<int>(m_uiOffTimeDev)) < 0) {
    QUORVEL_ERROR(gtdLogger(), "Failed to update " << m_strToneName << "Call Progress Tone duration");
    return false;
  }
  if (dx_chgrepcnt(id, static_cast<int>(m_uiRepCount)) < 0) {
    QUORVEL_ERROR(gtdLogger(), "Failed to update " << m_strToneName << "Call Progress Tone repetition counter");
    return false;
  }
  return true;
}

#if defined(DLGSIM_RELEASE_HMP200)
namespace {

// Keeps the low 16 bits, so 70000 would become 4464; a value must not exceed 65535 to arrive
// unchanged.
std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
// With upperBound(), turns the file's centre and deviation into the limits TONE_DATA wants:
// frequency 480 with deviation 30 gives 450 and 510.
std::uint16_t lowerBound(std::uint32_t centre, std::uint32_t deviation) {
  return static_cast<std::uint16_t>(low16(centre) - low16(deviation));
}
// The sum is cut to 16 bits as well, so centre plus deviation must also stay within 65535.
std::uint16_t upperBound(std::uint32_t centre, std::uint32_t deviation) {
  return static_cast<std::uint16_t>(low16(centre) + low16(deviation));
}

}  // namespace

// Changes the tone on one device by reading its definition, deleting it and creating it again
// under the same id. The order matters: the query needs the tone to exist still, and the create
// reuses the id that the delete has freed.
bool GTDData::updHMPCallProgressTone(int voiceDevice, unsigned int& count) const {
  if (!isCallProgressTone(m_uiToneId)) return true;
  // Counted before any library call, so the total covers the call-progress tones attempted, failed
  // ones included. It is never reset here; the caller sets the starting value.
  ++count;
  TraceScope scope(gtdLogger(), "Dialogic::GTDData::updHMPCallProgressTone");
  const Logger& logger = gtdLogger();
  QUORVEL_DEBUG(logger, "Updating " << m_strToneName << " Call Progress Tone");
  const auto id = static_cast<int>(m_uiToneId);
  // Filled by the query and then reused for the create, so a field not assigned below keeps the
  // value the device reported.
  TONE_DATA tone{};
  QUORVEL_DEBUG(logger, "Enter dx_querytone\n");
  if (dx_querytone(voiceDevice, id, &tone, 0) < 0) {
    QUORVEL_ERROR(logger, "dx_querytone fail to obtain " << m_strToneName << " tone information" << std::endl);
    return false;
  }
  QUORVEL_DEBUG(logger, "dx_querytone on ToneId " << id);
  QUORVEL_DEBUG(logger, "tn1_min    = " << tone.tn1_min);
  QUORVEL_DEBUG(logger, "tn1_max    = " << tone.tn1_max);
  QUORVEL_DEBUG(logger, "tn2_min    = " << tone.tn2_min);
  QUORVEL_DEBUG(logger, "tn2_max    = " << tone.tn2_max);
  QUORVEL_DEBUG(logger, "tnon_min   = " << tone.tnon_min);
  QUORVEL_DEBUG(logger, "tnon_max   = " << tone.tnon_max);
  QUORVEL_DEBUG(logger, "tnoff_min  = " << tone.tnoff_min);
  QUORVEL_DEBUG(logger, "tnoff_max  = " << tone.tnoff_max);
  QUORVEL_DEBUG(logger, "tn_rep_cnt = " << tone.tn_rep_cnt);
  QUORVEL_DEBUG(logger, "Enter dx_deletetone\n");
  // From here until dx_createtone succeeds the device lacks this tone; if the create fails, it
  // stays without it.
  if (dx_deletetone(voiceDevice, id, 0) < 0) {
    QUORVEL_ERROR(logger, "dx_deletetone fail to delete " << m_strToneName << std::endl);
    return false;
  }
  QUORVEL_DEBUG(logger, "Enter dx_createtone \n");
  const auto onDev = static_cast<std::uint32_t>(m_iOnTimeDev);
  // The values below describe a single on/off segment, the only one a line of the file can
  // express.
  tone.numofseg = 1;
  tone.tn1_min = lowerBound(m_uiFreq1, m_uiFreq1Dev);
  tone.tn1_max = upperBound(m_uiFreq1, m_uiFreq1Dev);
  tone.tn2_min = lowerBound(m_uiFreq2, m_uiFreq2Dev);
  tone.tn2_max = upperBound(m_uiFreq2, m_uiFreq2Dev);
  tone.tnon_min = lowerBound(m_uiOnTime, onDev);
  tone.tnon_max = upperBound(m_uiOnTime, onDev);
  tone.tnoff_min = lowerBound(m_uiOffTime, m_uiOffTimeDev);
  tone.tnoff_max = upperBound(m_uiOffTime, m_uiOffTimeDev);
  tone.tn_rep_cnt = low16(m_uiRepCount);
  if (dx_createtone(voiceDevice, id, &tone, 0) < 0) {
    QUORVEL_ERROR(logger, "dx_createtone fail to create " << m_strToneName << std::endl);
    return false;
  }
  QUORVEL_TRACE(logger, m_strToneName << " has been created with the following parameters: \n"
                                      << "Tone1 Min    = " << tone.tn1_min << "\nTone1 Max    = " << tone.tn1_max
                                      << "\nTone2 Min    = " << tone.tn2_min << "\nTone2 Max    = " << tone.tn2_max
                                      << "\nToneON Min   = " << tone.tnon_min << "\nToneON Max   = " << tone.tnon_max
                                      << "\nToneOFF Min  = " << tone.tnoff_min
                                      << "\nToneOFF Max  = " << tone.tnoff_max
                                      << "\nTone Rep Cnt = " << tone.tn_rep_cnt);
  return true;
}
#endif

// Adds the file's definitions to this table and stops at the first bad line. Definitions stored
// before that line stay in the table, so after false its content is only part of the file.
bool GTDHash::loadFromFile(const char* path) {
  TraceScope scope(gtdLogger(), "Dialogic::GTDHash::loadFromFile");
  // A null path becomes an empty name, which cannot be opened and so takes the error branch; below
  // that branch path is known not to be null.
  std::ifstream file(path != nullptr ? path : "");
  if (!file) {
    QUORVEL_ERROR(gtdLogger(), "failed to open custom tone relay file " << (path != nullptr ? path : "")
                                                                        << " for reading");
    return false;
  }
  std::string line;
  // The count advances in the loop header, so skipped lines are counted too and an error names the
  // line as an editor shows it.
  for (unsigned lineNumber = 1; std::getline(file, line); ++lineNumber) {
    // A comment needs its # in the first column; an indented one would be parsed as a definition
    // and fail the load. Lines of the other build's type are skipped, which lets one file serve
    // both builds.
    if (isBlank(line) || line[0] == '#' || line.find(otherBuildsCallProgressType(), 1) != std::string::npos)
      continue;
    // Makes white space the only separator, as read() expects.
    // "TID_BUSY1=480,30,620,40,0,0,50,10,50,10,1,4," and a type then reads as 480 with deviation
    // 30, 620 with 40, two extras, on 50 with 10, off 50 with 10, edge 1 and count 4.
    for (char& c : line)
      if (c == '=' || c == ',') c = ' ';
    std::istringstream fields(line);
    GTDData definition;
    if (definition.read(fields).fail()) {
      QUORVEL_ERROR(gtdLogger(), "Failed to parse Global Tone Definition data at line " << lineNumber
                                                                                         << " while reading file "
                                                                                         << path);
      return false;
    }
    if (!definition.validateToneDefinition()) {
      QUORVEL_ERROR(gtdLogger(), "Call Progress Tone " << definition.m_strToneName << " is Invalid");
      return false;
    }
    // Inserts only if the id is new, so a repeated id is an error and the first definition stands.
    // A name and its number collide as well: TID_BUSY1 and 253 are the same key.
    if (!emplace(definition.m_uiToneId, definition).second) {
      QUORVEL_ERROR(gtdLogger(), "tone id " << definition.m_uiToneId
                                            << " is used for more than one dialogic custom tone. Failed to read file "
                                            << path);
      return false;
    }
  }
  return true;
}

}  // namespace Quorvel::Dialogic
