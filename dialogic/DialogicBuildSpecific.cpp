// What differs between the two builds: the tone set file's status check and
// the part of the feature table that is compared.
#include <cstring>

#include "DialogicBuild.h"
#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"
#include "DialogicUnitLogger.h"

namespace Quorvel {

namespace {

bool allBitsSet(const void* have, const void* required, std::size_t size) {
  const auto* h = static_cast<const unsigned char*>(have);
  const auto* r = static_cast<const unsigned char*>(required);
  for (std::size_t i = 0; i < size; ++i)
    if ((h[i] & r[i]) != r[i]) return false;
  return true;
}

}  // namespace

bool checkTSFStatus() {
#if defined(DLGSIM_RELEASE_HMP200)
  const Logger& logger = Dialogic::helpersLogger();
  const int status = dx_TSFStatus();
  bool ok = true;
  switch (status) {
    case 0: QUORVEL_DEBUG(logger, "TSF file (tone definitions) loaded successfully"); break;
    case 1:
      QUORVEL_ERROR(logger, "TSF file loading: General system error loading " << "PBXpert.DLL");
      ok = false;
      break;
    case 144:
      QUORVEL_ERROR(logger, "TSF file loading: Cannot find PBXpert registry entry");
      ok = false;
      break;
    case 145:
      QUORVEL_ERROR(logger, "Downloadable TSF filename in registry invalid or does " << "not exist");
      ok = false;
      break;
    case 146:
      QUORVEL_ERROR(logger, "Downloadable TSF file does not contain valid " << "consolidated data");
      ok = false;
      break;
    case 147:
      QUORVEL_DEBUG(logger, "TSF feature is not enabled in Dialogic Configuration " << "Manager");
      return true;
    default: QUORVEL_WARN(logger, "Unknown dx_TSFStatus return code: " << status); break;
  }
  QUORVEL_WARN(logger, "TSF file obsolete.  Disable TSF feature in Dialogic Configuration Manager and use the "
                       "global_tone_definitions.conf file located into the config folder.");
  return ok;
#else
  // The DNI release has no tone set file.
  return true;
#endif
}

namespace Dialogic {

bool FeatureTable::hasFeature(const FeatureTable& required) const {
  // The nine 16-bit fields, then the build's own tail: the HMP fields from
  // byte 18, only the last 16-bit field in the DNI build.
  constexpr std::size_t kCommon = 18;
  constexpr std::size_t kTail = kHmp200Build ? kCommon : 28;
  return allBitsSet(&m_table, &required.m_table, kCommon) &&
         allBitsSet(reinterpret_cast<const char*>(&m_table) + kTail,
                    reinterpret_cast<const char*>(&required.m_table) + kTail, sizeof(FEATURE_TABLE) - kTail);
}

}  // namespace Dialogic

}  // namespace Quorvel
