// quorvel-test-system-install-60: checks, one numbered line per check, that
// a machine holds the board software the gateway needs (the release, the
// board service, the GlobalCall library, CSP-enabled voice boards and their
// firmware parameter file, or a KeyTrunk board), and ends with the verdict
// of the kind tested. On this system the boards, the registry and the
// KeyTrunk library are the simulated ones.
#pragma once

#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace registry {
class RegistryStore;
}

namespace Quorvel {

class InstallChecker {
public:
  enum class Kind { NONE, ANALOG, DIGITAL, D480 };

  explicit InstallChecker(std::ostream& out) : m_out(out) {}

  // Reads the options; false (usage written to err) when one is unknown or
  // no test kind was given.
  bool parseArguments(int argc, char** argv, std::ostream& err);
  // Runs the kind's checks and writes the verdict; true when all passed.
  bool run();

private:
  struct Marks {
    bool found = false;   // the expected ParameterFile value
    bool other = false;   // some other, non-empty one
  };

  void runCheck(const char* heading, bool (InstallChecker::*check)());
  // The simulated boards' log while the checks run: what they say of a
  // set-up they cannot read belongs to the check that met it.
  void boardLog(bool error, const std::string& text);
  void takeBoardLog();
  // A detail line, in verbose mode only.
  void detail(const std::string& text);
  // An error text: a detail line in verbose mode, else kept for the FAILURE.
  void error(const std::string& text);
  // A string value of the local machine; false when absent or too long.
  bool readString(const std::string& key, const std::string& name, std::string& value) const;

  bool checkVersion();
  bool checkService();
  bool checkGlobalCall();
  bool checkCsp();
  bool checkFirmwareFile();
  bool checkKeyTrunk();

  // One board of checkCsp: whether it opened, and whether it is CSP-enabled.
  void checkBoardCsp(const std::string& board, bool& opened, bool& csp);
  bool searchParameterFile(const std::string& key, const std::string& expected, Marks& marks);

  std::ostream& m_out;
  Kind m_kind = Kind::NONE;
  bool m_bVerbose = false;
  bool m_bResult = true;
  std::ostringstream m_errors;
  const registry::RegistryStore* m_pStore = nullptr;
  // Written on whichever thread the boards log from.
  std::mutex m_boardLogMutex;
  std::vector<std::pair<bool, std::string>> m_boardLog;   // ERROR or not, text
};

}  // namespace Quorvel
