// The model of quorvel-tvw, the call-statistics monitor: what its window
// shows of a gateway's OAM web service (the active and started calls and
// the PSTN channel status), rebuilt at every refresh. The view calls
// refresh() on its own thread at every tick; the model is not shared.
#pragma once

#include <string>

#include <SoapOAMH.h>

namespace Quorvel {

// Where the counts and the status come from. Each call is false when the
// service could not be reached or did not answer.
class TrafficSource {
public:
  virtual ~TrafficSource() = default;
  virtual bool getOM(const std::string& name, std::string& value) = 0;
  virtual bool getPSTNChannelStatus(std::string& status) = 0;
};

// The gateway's SoapOAM service through the generated client, each call
// bounded by 250 ms for the connection, the request and the answer
// together.
class SoapTrafficSource : public TrafficSource {
public:
  explicit SoapTrafficSource(std::string url);
  ~SoapTrafficSource() override;
  SoapTrafficSource(const SoapTrafficSource&) = delete;
  SoapTrafficSource& operator=(const SoapTrafficSource&) = delete;

  bool getOM(const std::string& name, std::string& value) override;
  bool getPSTNChannelStatus(std::string& status) override;

  static constexpr int kTimeoutMs = 250;

private:
  std::string m_strUrl;
  soap m_context;
};

class TrafficViewModel {
public:
  // The OAM web service of the gateway on this machine.
  static constexpr const char* kDefaultUrl = "http://localhost:18081/";

  TrafficViewModel(std::string url, TrafficSource& source);

  const std::string& url() const { return m_strUrl; }
  // "Connecting to: <url>" until the first refresh.
  const std::string& displayText() const { return m_strDisplay; }
  // The last channel status read, empty until one was.
  const std::string& lastChannelStatus() const { return m_strLastChannelStatus; }

  // Asks for the two counts and the channel status and rebuilds the text.
  void refresh();

private:
  std::string m_strUrl;
  TrafficSource& m_source;
  std::string m_strDisplay;
  std::string m_strLastChannelStatus;
};

}  // namespace Quorvel
