// Per-call log files for one logger in a fresh folder, one line per
// message, "file-<callId>.log"; the default logging comes back when the
// object goes. Make it before any log capture of the test.
#pragma once

#include <string>
#include <vector>

#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

class CallLogFiles {
public:
  explicit CallLogFiles(const std::string& loggerName);
  ~CallLogFiles();
  CallLogFiles(const CallLogFiles&) = delete;
  CallLogFiles& operator=(const CallLogFiles&) = delete;

  // False when the logging could not be set up.
  bool isConfigured() const { return m_bConfigured; }
  std::string file(const std::string& callId) const { return m_dir.file("file-" + callId + ".log"); }
  // The lines of the call's file; none when there is no file.
  std::vector<std::string> lines(const std::string& callId) const;
  bool anyFile() const;

private:
  TempDir m_dir;
  bool m_bConfigured = false;
};

}  // namespace Quorvel::Testing
