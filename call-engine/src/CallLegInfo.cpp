/*
 * Reads and writes the parameters of a leg through the Configuration that getConfiguration()
 * supplies, and expresses media settings as plain parameters in it.
 */
#include <quorvel/CallLegInfo>

#include <string>

namespace Quorvel {

void CallLegInfo::getParameter(const char* name, ParameterValue& value) const {
  getConfiguration().getParameter(name, value);
}

bool CallLegInfo::setParameter(const char* name, const ParameterValue& value) {
  return getConfiguration().setParameter(name, value);
}

void CallLegInfo::setRtpStreamDirection(int streamIndex, const char* direction) {
  // Stream 1 gives the name "media.rtp.stream1". The temporary string lives until the call
  // returns, which keeps c_str() valid that long.
  setStringParameter(("media.rtp.stream" + std::to_string(streamIndex)).c_str(), direction);
}

void CallLegInfo::addRtpSendReceiveParameters(int streamIndex) { setRtpStreamDirection(streamIndex, "sendrecv"); }
void CallLegInfo::addRtpSendOnlyParameters(int streamIndex) { setRtpStreamDirection(streamIndex, "sendonly"); }
void CallLegInfo::addRtpRecvOnlyParameters(int streamIndex) { setRtpStreamDirection(streamIndex, "recvonly"); }
void CallLegInfo::addRtpInactiveParameters(int streamIndex) { setRtpStreamDirection(streamIndex, "inactive"); }

void CallLegInfo::addRtpRecordingParameters() {
  addRtpSendOnlyParameters(0);
  // Stream 0 differs from stream 1 only by this flag; both are set to send only.
  setBoolParameter("media.rtp.stream0.redirectReceive", true);
  addRtpSendOnlyParameters(1);
}

}  // namespace Quorvel
