/*
 * Builds the text of a traffic display from figures fetched over SOAP. Each refresh asks the
 * source for the active calls, the started calls and the channel status, in that order, and stops
 * at the first count it cannot get. The source reuses one gSOAP context, cleared after each call.
 */
#include "TrafficViewModel.h"

#include <chrono>
#include <utility>

#include "SoapCallBound.h"

namespace Quorvel {

SoapTrafficSource::SoapTrafficSource(std::string url) : m_strUrl(std::move(url)), m_context(SOAP_C_UTFSTRING) {}

SoapTrafficSource::~SoapTrafficSource() {
  // soap_destroy must precede soap_end, which frees the memory that managed objects may still use.
  soap_destroy(&m_context);
  soap_end(&m_context);
}

bool SoapTrafficSource::getOM(const std::string& name, std::string& value) {
  const SoapCallBound bound(m_context, std::chrono::milliseconds(kTimeoutMs));
  const bool answered =
      SoapOAM::soap_call_SoapOAM__getOM(&m_context, m_strUrl.c_str(), nullptr, name, value) == SOAP_OK;
  // The call's temporary data goes with each call.
  soap_destroy(&m_context);
  soap_end(&m_context);
  return answered;
}

bool SoapTrafficSource::getPSTNChannelStatus(std::string& status) {
  SoapOAM::SoapOAM__getPSTNChannelStatusResponse response;
  const SoapCallBound bound(m_context, std::chrono::milliseconds(kTimeoutMs));
  const bool answered =
      SoapOAM::soap_call_SoapOAM__getPSTNChannelStatus(&m_context, m_strUrl.c_str(), nullptr, response) == SOAP_OK;
  // Taken before the clean-up below; on failure the caller's string stays unchanged.
  if (answered) status = response.m_value;
  soap_destroy(&m_context);
  soap_end(&m_context);
  return answered;
}

// The text uses m_strUrl because url has already been moved from.
TrafficViewModel::TrafficViewModel(std::string url, TrafficSource& source)
    : m_strUrl(std::move(url)), m_source(source), m_strDisplay("Connecting to: " + m_strUrl) {}

void TrafficViewModel::refresh() {
  const std::string unreachable = "Error contacting " + m_strUrl;
  std::string value;
  if (!m_source.getOM("quorvel.om.gw.CallEngine.numActiveCall", value)) {
    m_strDisplay = unreachable;
    return;
  }
  m_strDisplay = "Active Calls : " + value + "\n";
  if (!m_source.getOM("quorvel.om.gw.CallEngine.numStartedCall", value)) {
    // Appends, so the active calls just fetched stay visible; the first failure above replaces the
    // whole text.
    m_strDisplay += unreachable;
    return;
  }
  m_strDisplay += "Total Calls  : " + value + "\n";
  std::string status;
  if (m_source.getPSTNChannelStatus(status)) {
    m_strLastChannelStatus = status;
    m_strDisplay += status;
  } else {
    // The last status known stands in while the service cannot give one.
    m_strDisplay += m_strLastChannelStatus.empty() ? unreachable : m_strLastChannelStatus;
  }
}

}  // namespace Quorvel
