// Drives the time-slot recorder through its SoapOAM service: "start-record"
// and "stop-record" for CT-bus time slots. Off, and never failing, unless
// the configuration names the recorder's URL and output directory.
#pragma once

#include <string>

#include <quorvel/ROConfiguration>

namespace Quorvel {

class TSRecorderClient {
public:
  explicit TSRecorderClient(const ROConfiguration& config);

  // Records the slot to <output directory>[/<date-time directory>]/<name>.vox;
  // a name that holds a path is refused.
  bool startRecord(long timeslot, const char* name);
  bool stopRecord(long timeslot);

  bool isActivated() const { return m_bActivated; }

private:
  bool m_bActivated = false;
  std::string m_strWebServiceURL;
  std::string m_strOutputDirectory;
  bool m_bDateTime = false;
};

}  // namespace Quorvel
