/*
 * Turns requests to record a time slot into OAM commands for the recorder's web service. The
 * constructor reads the configuration once and decides whether the client is on; while it is off,
 * starting and stopping return true without doing anything, so callers need no check of their own.
 * While it is on, a call sends one command and waits for its outcome, and a failure is logged as a
 * warning and returned as false.
 */
#include "TSRecorderClient.h"

#include <cstring>
#include <vector>

#include <quorvel/AceCleanupLogger>
#include <quorvel/DateTimeDirectory>

#include "OAMCmdClient.h"

QUORVEL_FILE_LOGGER(recorderClientLogger, "quorvel.oam.TSRecorderClient")

namespace Quorvel {
namespace {

const char* const s_szURLKey = "quorvel.tsrecorder.client.webServiceURL";
const char* const s_szDirectoryKey = "quorvel.tsrecorder.client.outputDirectory";
const char* const s_szDateTimeKey = "quorvel.tsrecorder.client.outputDirectory.dateTime";
const int s_iTimeoutMs = 250;

// The recorder writes where the path points: a name stays a file name.
bool isPlainName(const char* name) {
  // Two dots are refused anywhere, so "a..b" fails too, though it holds no separator.
  return std::strpbrk(name, "/\\") == nullptr && std::strstr(name, "..") == nullptr;
}

}  // namespace

TSRecorderClient::TSRecorderClient(const ROConfiguration& config) {
  // A missing URL is the normal way to leave the recorder off and logs at debug level only; a URL
  // without a directory is logged as an error, and the client stays off as well.
  if (!config.getStringParameter(s_szURLKey, m_strWebServiceURL)) {
    QUORVEL_DEBUG(recorderClientLogger(), "Timeslot recorder client not activated: set " << s_szURLKey
                                                                                        << " to activate");
    return;
  }
  if (!config.getStringParameter(s_szDirectoryKey, m_strOutputDirectory)) {
    QUORVEL_ERROR(recorderClientLogger(), "Timeslot recorder client: " << s_szDirectoryKey << " must be set");
    return;
  }
  QUORVEL_DEBUG(recorderClientLogger(), "Timeslot recorder client activated");
  // Set before the date-time key is read: a failure there is logged but does not turn the client
  // off.
  m_bActivated = true;
  if (!config.getBoolParameter(s_szDateTimeKey, m_bDateTime)) {
    QUORVEL_ERROR(recorderClientLogger(), "Timeslot recorder client: " << s_szDateTimeKey
                                                                       << " must be set to true or false");
  }
}

bool TSRecorderClient::startRecord(long timeslot, const char* name) {
  if (!m_bActivated) return true;
  if (name == nullptr || !isPlainName(name)) {
    QUORVEL_WARN(recorderClientLogger(), "Failed to start recording PSTN timeslot "
                                             << timeslot << " using filename " << (name != nullptr ? name : "")
                                             << ": the name must not hold a path");
    return false;
  }
  std::string path = m_strOutputDirectory;
  if (m_bDateTime) {
    std::string dateTime;
    DateTimeDirectory::formName(dateTime);
    path += "/" + dateTime;
  }
  // The directory "/rec" and the name "a" give "/rec/a.vox", with the formed date-time name as a
  // directory between the two when m_bDateTime is set.
  path += std::string("/") + name + ".vox";
  std::string statusText;
  if (!OAMCmdClient::executeCommand("start-record", {std::to_string(timeslot), path}, m_strWebServiceURL, statusText,
                                    s_iTimeoutMs, s_iTimeoutMs, s_iTimeoutMs)) {
    QUORVEL_WARN(recorderClientLogger(), "Failed to start recording PSTN timeslot "
                                             << timeslot << " using filename " << name << ": " << statusText);
    return false;
  }
  return true;
}

bool TSRecorderClient::stopRecord(long timeslot) {
  if (!m_bActivated) return true;
  std::string statusText;
  if (!OAMCmdClient::executeCommand("stop-record", {std::to_string(timeslot)}, m_strWebServiceURL, statusText,
                                    s_iTimeoutMs, s_iTimeoutMs, s_iTimeoutMs)) {
    QUORVEL_WARN(recorderClientLogger(), "Failed to stop recording PSTN timeslot " << timeslot << ": "
                                                                                   << statusText);
    return false;
  }
  return true;
}

}  // namespace Quorvel
