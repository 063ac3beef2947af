// Call-progress settings: those a PDK protocol takes from the board
// installation's files rather than from the gateway's configuration, and the
// line's media detection on DM3 boards.
#include <cctype>
#include <fstream>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/OS>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicHelperMethods.h"
#include "DialogicVoiceDevice.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kMakeCallDxParamsName = "DialogicMakeCallDXParamsFile";
constexpr const char* kDialDxParamsName = "DialogicDialDXParamsFile";

// The logger is created on first use and never deleted, so code that still logs while the process
// shuts down finds it alive.
const Logger& dxParamsClassLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.ChannelImplBase");
  return *logger;
}

}  // namespace

// Compares the first three characters with "pdk", ignoring case: "PDK_us" passes, while "pd" is
// turned away by the size test before any character is read. An unset protocol counts as not PDK.
bool ChannelImplBase::usesPdkProtocol() const {
  static constexpr char kPdk[] = "pdk";
  if (!m_strProtocol.valid() || m_strProtocol.getConstRef().size() < 3) return false;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (std::size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(m_strProtocol.getConstRef()[i])) != kPdk[i]) return false;
  return true;
}

// Protocols other than PDK need nothing and answer true at once. On SpringWare the MakeCall file
// goes to the board through loadDxParm first; the Dial file is then read for every board family.
// The first failure ends the work, so a false answer can come after the MakeCall file was already
// loaded.
bool ChannelImplBase::loadDxParamsFile() {
  TraceScope scope(getLogger(), "ChannelImplBase::loadDxParamsFile");
  if (!usesPdkProtocol()) return true;
  if (getBoardFamily() == SpringWare) {
    std::string makeCallFile;
    if (!OS::GetRegistryString(*m_hConfig, kMakeCallDxParamsName, makeCallFile)) {
      QUORVEL_ERROR(getLogger(), "Cannot find path to Dialogic MakeCall dx params file in the registry ("
                                     << kMakeCallDxParamsName << " value)");
      return false;
    }
    // The parameters are loaded onto an open line, so gcOpen must have delivered the line device
    // before this runs.
    if (!m_lineDev.valid()) {
      Assertion::report("m_lineDev.valid()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    if (!loadDxParm(makeCallFile.c_str(), m_lineDev.getValue())) return false;
  }
  std::string dialFile;
  if (!OS::GetRegistryString(*m_hConfig, kDialDxParamsName, dialFile)) {
    QUORVEL_ERROR(getLogger(), "Cannot find path to Dialogic Dial dx params file in the registry ("
                                   << kDialDxParamsName << " value)");
    return false;
  }
  // This file is not sent to the board here: it is parsed into m_dxCap, which holds the call
  // analysis settings for dialling.
  std::ifstream in(dialFile);
  if (!in) {
    QUORVEL_ERROR(getLogger(), "Failed to open dx param file " << dialFile
                                                               << " for Call Analysis params used with dx_dial");
    return false;
  }
  // The reader reports a bad field itself; what it read stays.
  readDXCAP(in, m_dxCap);
  return true;
}

// Finds the protocol's .cdp file in the Dialogic configuration folder and gives its whole text to
// the voice device, which builds the ringback tone from it. The channel must already have a voice
// device.
bool ChannelImplBase::buildTonesFromCDP() {
  TraceScope scope(dxParamsClassLogger(), "ChannelImplBase::buildTonesFromCDP");
  const VoiceDeviceHandle& voiceDevice = getVoiceDevice();
  if (voiceDevice.isNull()) {
    Assertion::report("! hVoiceDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  std::string folder;
  if (!getDialogicConfigDir(folder)) return false;
  const std::string protocol = getProtocolName();
  // The name comes from the configuration: it may not lead out of the folder.
  if (protocol.empty() || protocol.find_first_of("/\\") != std::string::npos || protocol.find("..") != std::string::npos) {
    QUORVEL_ERROR(getLogger(), "Invalid protocol name \"" << protocol << "\" for a .cdp file on device "
                                                          << voiceDevice->getName());
    return false;
  }
  // The parts are joined without a separator, so the folder has to end in one: "/cfg/" and
  // "pdk_us" give "/cfg/pdk_us.cdp".
  const std::string file = folder + protocol + ".cdp";
  QUORVEL_DEBUG(dxParamsClassLogger(), "Reading cdp file " << file);
  std::ifstream in(file);
  if (!in) {
    QUORVEL_ERROR(getLogger(), "Unable to open file " << file << " in order to build tones on device "
                                                      << voiceDevice->getName());
    return false;
  }
  // An empty file is not caught here; buildTone then receives an empty text and its answer
  // decides.
  std::ostringstream text;
  text << in.rdbuf();
  if (voiceDevice->buildTone(QUORVEL_TID_RINGBACK, text.str())) return true;
  QUORVEL_ERROR(getLogger(), "Unable to build ringback tone from .cdp"
                                 << " file on voice device " << voiceDevice->getName());
  return false;
}

// m_bMediaDetectionEnabled records what the board last accepted, not what was last wanted. The
// board is called only when the two differ, and a refusal leaves the flag as it was, so the next
// call with the same wish tries again.
void ChannelImplBase::setDm3MediaDetection(bool wanted) {
  if (wanted != m_bMediaDetectionEnabled) {
    QUORVEL_DEBUG(getLogger(), "Changing media detection on DM3 board to " << (wanted ? "true" : "false"));
    GC_PARM value{};
    value.shortvalue = wanted ? 1 : 0;
    QUORVEL_DEBUG(getGlobalCallLogger(),
                  "gc_SetParm(" << getLineDev() << ", GCPR_MEDIADETECT, " << value.shortvalue << ")");
    if (gc_SetParm(getLineDev(), GCPR_MEDIADETECT, value) == 0) {
      m_bMediaDetectionEnabled = wanted;
    } else {
      QUORVEL_ERROR(getLogger(), "Failed to set GCPR_MEDIADETECT to "
                                     << value.shortvalue << " on linedev " << getLineDev() << ". "
                                     << " Call Progress Analysis only supported on DM/V boards");
    }
  }
  // Tests the board's accepted setting rather than the argument, so a refused request to switch
  // detection on does not announce CPA.
  if (m_bMediaDetectionEnabled) QUORVEL_INFO(getCPALogger(), "Initiating call with CPA activated");
}

}  // namespace Quorvel::Dialogic
