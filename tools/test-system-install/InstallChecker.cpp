/*
 * Tests an analog, digital or D/480JCT board installation step by step and prints SUCCESS or
 * FAILURE for each check, then a verdict. parseArguments() picks the kind and the verbosity; run()
 * then hands the checks to runCheck(), which notes a failure in a shared flag and lets the later
 * checks go on. Checks report through detail() and error(): in verbose mode the texts are printed
 * at once, otherwise error texts are gathered and shown under the failed check. The registry store
 * is set for the length of run() only, so the checks that read it have to be called from there.
 */
#include "InstallChecker.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>
#include <ktsim/ktapi.h>
#include <registry/RegistryStore.h>
#include <service/Systemctl.h>
#include <simmedia/Log.h>

namespace Quorvel {
namespace {

constexpr const char* kExpectedRelease = "SR6.0";
// Size of the buffers for registry values, and also the longest subkey name that the search
// accepts.
constexpr std::size_t kRegistryBuffer = 256;
// The system error numbers the registry and the service manager give.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorMoreData = 234;
constexpr int kServiceRunning = 4;
constexpr int kServiceStopped = 1;
// Board numbers tried for boards that never open before check 5 gives up.
constexpr int kMaxBoardNumber = 64;
constexpr const char* kInstalledBoards = "SOFTWARE\\Dialogic\\Installed Boards";

// A\B\C gives C; a path without a backslash comes back whole.
std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hex(KTAPI_RESULT value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

// Lets a unique_ptr own a dlopen handle, so that each return from checkKeyTrunk() unloads the
// library. unique_ptr does not call it for a null handle.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

}  // namespace

// The last kind given wins, but each one prints its heading as it is read. An unknown word sets
// the kind back to NONE and ends the loop, so "/analog x" prints the usage and returns false.
bool InstallChecker::parseArguments(int argc, char** argv, std::ostream& err) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "/v") {
      m_bVerbose = true;
    } else if (argument == "/analog") {
      m_kind = Kind::ANALOG;
      m_out << "Testing Analog Dialogic Installation for Quorvel GW" << "\n\n";
    } else if (argument == "/digital") {
      m_kind = Kind::DIGITAL;
      m_out << "Testing Digital Dialogic and Doduredov Installation for Quorvel GW" << "\n\n";
    } else if (argument == "/d480") {
      m_kind = Kind::D480;
      m_out << "Testing D/480JCT ISDN CSP Installation for Quorvel GW" << "\n\n";
    } else {
      m_kind = Kind::NONE;
      break;
    }
  }
  if (m_kind != Kind::NONE) return true;
  err << "Usage: " << (argc > 0 ? argv[0] : "") << '\n'
      << "Options:\n"
      << "\t/analog   test analog configuration \n"
      << "\t/digital  test digital configuration \n"
      << "\t/d480     test D/480JCT ISDN CSP configuration \n"
      << "\t/v        verbose mode \n"
      << '\n';
  return false;
}

bool InstallChecker::run() {
  // This shared pointer keeps the store alive during the checks. m_pStore only borrows it and is
  // reset before the return.
  const std::shared_ptr<const registry::RegistryStore> store = registry::RegistryStore::instance();
  m_pStore = store.get();
  // The sink captures this, so it is replaced by an empty one at the end of run(); left in place,
  // it could call into an object that is gone.
  qsim::setLogSink(
      [this](qsim::LogLevel level, const std::string& text) { boardLog(level == qsim::LogLevel::Error, text); });
  runCheck("1. Checking Dialogic Version: ", &InstallChecker::checkVersion);
  runCheck("2. Checking Dialogic Service: ", &InstallChecker::checkService);
  runCheck("3. Checking Dialogic GlobalCall DLL: ", &InstallChecker::checkGlobalCall);
  // The D/480JCT text is the starting value because that kind has no branch below: it runs the
  // first three checks only.
  const char* verdict = "Dialogic D/480JCT ISDN CSP Installation Test: ";
  if (m_kind == Kind::ANALOG) {
    // Steps 4 and 7 are fixed lines that keep the numbering whole; they test nothing and leave the
    // result as it is.
    m_out << "4. GlobalCall Protocol is part of Dialogic System Release 6.0" << '\n';
    runCheck("5. Checking if boards are CSP-enabled: ", &InstallChecker::checkCsp);
    runCheck("6. Checking firmware configuration file: ", &InstallChecker::checkFirmwareFile);
    m_out << "7. TSF Status check is not supported by Dialogic System Release 6.0" << '\n';
    verdict = "Dialogic Analog Installation Test: ";
  } else if (m_kind == Kind::DIGITAL) {
    runCheck("4. Checking Doduredov install: ", &InstallChecker::checkKeyTrunk);
    verdict = "Dialogic Digital and Doduredov Installation Test: ";
  }
  m_out << '\n' << verdict << (m_bResult ? "SUCCESSFUL" : "FAILED") << '\n';
  m_out << "Note: on this system the checks read the simulated Dialogic installation, registry and boards" << '\n';
  qsim::setLogSink({});
  m_pStore = nullptr;
  return m_bResult;
}

void InstallChecker::runCheck(const char* heading, bool (InstallChecker::*check)()) {
  m_out << heading;
  // The verbose details start on a line of their own.
  if (m_bVerbose) m_out << '\n';
  const bool passed = (this->*check)();
  // Has to come after the check and before the verdict: queued error lines then reach m_errors in
  // time to be printed under this check. They do not fail it, as only the check's return value
  // decides.
  takeBoardLog();
  m_out << (passed ? "SUCCESS" : "FAILURE") << '\n';
  if (!passed) {
    // Nothing here sets the flag back to true, so one failed check decides the final verdict even
    // when the later ones pass.
    m_bResult = false;
    if (!m_bVerbose) m_out << '\t' << m_errors.str() << '\n';
  }
  // Texts of a check that passed belong to no later FAILURE.
  m_errors.str("");
}

// Only queues the line under the lock. m_out and m_errors have no lock of their own, so they are
// left to the thread that runs the checks.
void InstallChecker::boardLog(bool error, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_boardLogMutex);
  m_boardLog.emplace_back(error, text);
}

void InstallChecker::takeBoardLog() {
  std::vector<std::pair<bool, std::string>> lines;
  {
    std::lock_guard<std::mutex> lock(m_boardLogMutex);
    // The swap empties the queue in one short step, so the lock is not held while printing. A line
    // logged in the meantime waits for the next call.
    lines.swap(m_boardLog);
  }
  for (const auto& [isError, text] : lines) {
    if (isError) {
      error("Error: " + text);
    } else {
      detail(text);
    }
  }
}

void InstallChecker::detail(const std::string& text) {
  if (m_bVerbose) m_out << '\t' << text << '\n';
}

// In verbose mode m_errors stays empty, since the text is already printed. Otherwise several texts
// of one check are joined without a separator and come out as one line.
void InstallChecker::error(const std::string& text) {
  if (m_bVerbose) {
    detail(text);
  } else {
    m_errors << text;
  }
}

// Any status but OK gives false and leaves value as it was, so a value reported as MORE_DATA is
// treated like a missing one.
bool InstallChecker::readString(const std::string& key, const std::string& name, std::string& value) const {
  char buffer[kRegistryBuffer];
  std::size_t size = sizeof buffer;
  if (m_pStore->queryValue(key, name, buffer, size) != registry::QueryStatus::OK) return false;
  value = buffer;
  return true;
}

bool InstallChecker::checkVersion() {
  std::string value;
  if (!readString("SOFTWARE\\Dialogic\\System Information\\6.1.148", "Release Version", value)) {
    error("Error: Cannot find Dialogic Release value in registry");
    return false;
  }
  detail("Found Dialogic Release in registry: " + value);
  // The registry value lacks the prefix and the comparison is exact: "6.0" becomes SR6.0 and
  // passes, "6.1" becomes SR6.1 and fails.
  const std::string release = "SR" + value;
  if (release != kExpectedRelease) {
    error("Error: Invalid release " + release + ", was expecting " + kExpectedRelease);
    return false;
  }
  detail("Success: Dialogic version is the expected one:  Release " + release);
  return true;
}

bool InstallChecker::checkService() {
  detail("Check Dialogic Service");
  // The service manager is systemctl: when it cannot run, there is none to open.
  const Service::SystemctlResult result = Service::runSystemctl({"is-active", "Dialogic.service"});
  if (!result.ran) {
    error("Error: Can't open SC Manager, error = " + std::to_string(kErrorFileNotFound));
    return false;
  }
  detail("SC Manager opened");
  detail("Dialogic service opened ");
  detail("Service status obtained ");
  // Only the exact word "active" counts as running. Other answers, such as "inactive" or "failed",
  // all become state 1 in the error text.
  const int state = result.output == "active" ? kServiceRunning : kServiceStopped;
  if (state != kServiceRunning) {
    error("Error: Dialogic Service not running, state = " + std::to_string(state));
    return false;
  }
  detail("Success: Service is running");
  return true;
}

bool InstallChecker::checkGlobalCall() {
  std::string directory;
  if (!readString("SOFTWARE\\Dialogic\\Configuration", "DIALOGICDIR", directory)) {
    error("Error: Cannot find fully qualified path for the Dialogic Directory in registry");
    return false;
  }
  detail("Found Dialogic path in registry: " + directory);
  std::string path = directory + "\\lib\\libgc.dll";
  // Turns the registry's backslashes into separators this system knows: \opt\dialogic ends up as
  // /opt/dialogic/lib/libgc.dll.
  std::replace(path.begin(), path.end(), '\\', '/');
  detail("Looking for file : " + path);
  std::error_code ignored;
  // With an error_code exists() does not throw for a file system error; a path that cannot be
  // examined counts as not found.
  if (!std::filesystem::exists(path, ignored)) {
    detail("File not found " + path);
    error("Error: Cannot find Dialogic Global Call DLL (" + path + ")");
    return false;
  }
  detail("File found " + path);
  return true;
}

bool InstallChecker::checkCsp() {
  if (gc_Start(nullptr) != 0) {
    GC_INFO info{};
    gc_ErrorInfo(&info);
    error(std::string("Error: Cannot start Global Call. Dialogic error: ") + "GlobalCall error msg: " +
          (info.gcMsg != nullptr ? info.gcMsg : "") + " Call Control Library Name: " +
          (info.ccLibName != nullptr ? info.ccLibName : "") + " Call Control Library error msg: " +
          (info.ccMsg != nullptr ? info.ccMsg : ""));
    return false;
  }
  detail("Successfully started GlobalCall library");
  detail("Checking if there is at least one Dialogic board.");
  int count = 0;
  // From here on the library is started, so the paths below record their outcome in passed and run
  // down to gc_Stop() instead of returning early.
  bool passed = false;
  if (sr_getboardcnt("Voice", &count) != 0) {
    error("Error: Can't retrieve number of Dialogic boards.");
  } else if (count <= 0) {
    error("Error: No Dialogic board found.");
  } else {
    detail("Number of Dialogic virtual voice boards found " + std::to_string(count));
    int opened = 0;
    int cspEnabled = 0;
    // Counts opened boards, not numbers, because the numbering may have gaps: with a count of 2
    // and boards dxxxB1 and dxxxB3, the numbers 1, 2 and 3 are tried. If a board never opens, the
    // loop ends after number 64, cspEnabled stays below count and the check fails.
    for (int number = 1; opened < count && number <= kMaxBoardNumber; ++number) {
      bool boardOpened = false;
      bool csp = false;
      checkBoardCsp("dxxxB" + std::to_string(number), boardOpened, csp);
      opened += boardOpened ? 1 : 0;
      cspEnabled += csp ? 1 : 0;
    }
    passed = cspEnabled == count;
    if (passed) {
      detail("Success: All Dialogic boards are CSP enabled");
    } else {
      error("Error: Found only " + std::to_string(cspEnabled) + " CSP enabled board(s), out of " +
            std::to_string(count));
    }
  }
  gc_Stop();
  return passed;
}

// Both flags must come in as false, since the early exits leave them alone. Only the first channel
// is tested and it stands for the whole board. Problems go to detail(), not error(), so without
// verbose mode the user sees just the caller's count of enabled boards.
void InstallChecker::checkBoardCsp(const std::string& board, bool& opened, bool& csp) {
  // Drops the five characters of "dxxxB", so dxxxB12 is shown as 12. substr() would throw for a
  // name shorter than that.
  detail("Checking CSP on board " + board.substr(5));
  const int boardDevice = dx_open(board.c_str(), 0);
  if (boardDevice == -1) {
    detail("Error: Opening device " + board + " Error = " + std::to_string(ATDV_LASTERR(SRL_DEVICE)));
    return;
  }
  opened = true;
  std::vector<SRLDEVICEINFO> channels(32);
  int count = static_cast<int>(channels.size());
  // Starts with room for 32 channels. When the call fails and reports a larger count, say 40, the
  // vector grows to 40 and the call is made once more; a second failure is treated as a board
  // without channels.
  if (SRLGetSubDevicesOnVirtualBoard(board.c_str(), &count, channels.data()) != 0 &&
      count > static_cast<int>(channels.size())) {
    channels.resize(static_cast<std::size_t>(count));
    if (SRLGetSubDevicesOnVirtualBoard(board.c_str(), &count, channels.data()) != 0) count = 0;
  }
  if (count <= 0) {
    detail("Error: No valid channel on board " + board + " Can't test CSP");
  } else {
    const std::string channel = channels[0].szDevName;
    detail("Testing CSP on Board " + board + " Channel " + channel);
    const int channelDevice = dx_open(channel.c_str(), 0);
    if (channelDevice == -1) {
      detail("Error: Opening device " + channel + " Error = " + std::to_string(ATDV_LASTERR(SRL_DEVICE)));
    } else {
      detail("Success opening device " + channel);
      FEATURE_TABLE features{};
      if (dx_getfeaturelist(channelDevice, &features) != 0) {
        detail("Error: Calling dx_getfeaturelist on device " + channel + " Error " + ATDV_ERRMSGP(channelDevice));
      } else {
        detail("Got Dialogic Feature List ");
        csp = (features.ft_e2p_brd_cfg & FT_CSP) != 0;
        detail((csp ? "Success: CSP feature is enabled for device  " : "Error: CSP feature NOT enabled for device  ") +
               channel);
      }
      dx_close(channelDevice);
    }
  }
  // Reached with or without a usable channel, so a board that was opened is closed again; the
  // channel is closed before it.
  dx_close(boardDevice);
}

bool InstallChecker::checkFirmwareFile() {
  Marks marks;
  const bool first = searchParameterFile(kInstalledBoards, "voice_128.prm", marks);
  if (marks.found) {
    // An expected value beside another one is no sound installation.
    if (marks.other) return false;
    if (first) detail("Key value \"voice_128.prm\" found successfully");
    return first;
  }
  Marks second;
  const bool passed = searchParameterFile(kInstalledBoards, "voice_256.prm", second);
  // A search that meets no value at all still returns true, so a tree without any ParameterFile
  // has to be failed here.
  if (!second.found && !second.other && !marks.other) {
    error("Error: Key value voice_[128|256] not found");
    return false;
  }
  if (passed && second.found) detail("Key value \"voice_256.prm\" found successfully");
  return passed;
}

// Walks the key and its subkeys depth first. True means that nothing stopped the walk, not that
// the value was found: that is told by marks, which is shared by all levels of the recursion. A
// different value or a read error returns false, which each level passes up, so the remaining
// branches are not visited.
bool InstallChecker::searchParameterFile(const std::string& key, const std::string& expected, Marks& marks) {
  static const std::string valueName = "ParameterFile";
  detail("Recursive lookup of key : " + key + ", Value name = " + valueName + ", value =  " + expected);
  if (!m_pStore->keyExists(key)) {
    error("Error: Problem openning the  key (" + std::to_string(kErrorFileNotFound) + ")");
    return false;
  }
  char buffer[kRegistryBuffer];
  std::size_t size = sizeof buffer;
  switch (m_pStore->queryValue(key, valueName, buffer, size)) {
    case registry::QueryStatus::NOT_FOUND:
      detail("Value name not found here, let's look in subtree");
      break;
    case registry::QueryStatus::MORE_DATA:
      error("Error:  Value not found locally, error = " + std::to_string(kErrorMoreData));
      return false;
    case registry::QueryStatus::OK:
      if (expected == buffer) {
        detail("Expected value found");
        // The walk goes on after a hit, so that a different value further down still comes to
        // light.
        marks.found = true;
      } else if (buffer[0] != '\0') {
        marks.other = true;
        // Only the second search reports a different value. During the first one it may be
        // voice_256.prm, which the second search accepts.
        if (expected == "voice_256.prm") {
          error("Error: Expected value " + expected + " not found, instead found: " + key + "\\" + buffer);
        }
        return false;
      }
      break;
  }
  const std::vector<std::string> names = m_pStore->subkeys(key);
  detail("Number of subkeys under installed boards = " + std::to_string(names.size()));
  if (names.empty()) {
    detail("No subkey. Finished this branch.");
    return true;
  }
  std::vector<std::string> branches;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // One overlong name ends the search before any branch is entered, because the branches are
    // first collected and walked afterwards.
    if (names[i].size() > kRegistryBuffer) {
      error("Error: Problem getting subkey name, error = " + std::to_string(kErrorMoreData));
      return false;
    }
    const std::string path = key + "\\" + names[i];
    detail("New sub-branch: " + path + "(" + std::to_string(i) + ")");
    // Subtrees of this name are left out of the walk, so a ParameterFile value inside them has no
    // effect.
    if (lastComponent(path) != "AdditionalInformation") branches.push_back(path);
  }
  for (const std::string& path : branches) {
    detail("Start to traverse subtree " + path);
    if (!searchParameterFile(path, expected, marks)) {
      detail("Something went wrong in recursive call, returning right away");
      return false;
    }
  }
  return true;
}

bool InstallChecker::checkKeyTrunk() {
  // Loaded only here, so that the other kinds run without the library.
  const char* configured = std::getenv("QUORVEL_KTAPI_LIBRARY");
  // An empty variable counts as unset. RTLD_NOW makes unresolved functions fail here and not at a
  // later call, and RTLD_LOCAL keeps the library's symbols from being used to resolve those of
  // libraries loaded later.
  const std::unique_ptr<void, LibraryCloser> library(
      dlopen(configured != nullptr && *configured != '\0' ? configured : "libquorvel-ktapi.so", RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    error(std::string("Error: cannot load the KeyTrunk library: ") + dlerror());
    return false;
  }
  using VersionCall = KTAPI_RESULT (*)(KTAPI_VERSION_PARAMS*);
  using BoardListCall = KTAPI_RESULT (*)(KTAPI_BOARD_LIST_PARAMS*);
  // Clears an older error, so that a text read after the lookups belongs to them. The function
  // pointers below are valid only while library holds the handle.
  dlerror();
  const auto versionDef = reinterpret_cast<VersionCall>(dlsym(library.get(), "KTApiVersionGetDef"));
  const auto version = reinterpret_cast<VersionCall>(dlsym(library.get(), "KTApiVersionGet"));
  const auto boardListDef = reinterpret_cast<BoardListCall>(dlsym(library.get(), "KTApiBoardListGetDef"));
  const auto boardList = reinterpret_cast<BoardListCall>(dlsym(library.get(), "KTApiBoardListGet"));
  if (versionDef == nullptr || version == nullptr || boardListDef == nullptr || boardList == nullptr) {
    const char* why = dlerror();
    error(std::string("Error: cannot load the KeyTrunk library: ") + (why != nullptr ? why : "a symbol is missing"));
    return false;
  }
  KTAPI_VERSION_PARAMS versionParams{};
  versionDef(&versionParams);
  if (const KTAPI_RESULT result = version(&versionParams); result != KTAPI_RESULT_OK) {
    error("Error: KTApiVersionGet failed (Result=0x" + hex(result) + ")");
    return false;
  }
  // Ends the text in the last byte of the array, so that building the string below cannot read
  // past it even if the library filled the whole array.
  versionParams.versionText[sizeof versionParams.versionText - 1] = '\0';
  detail(std::string("Doduredov version string:") + versionParams.versionText);
  KTAPI_BOARD_LIST_PARAMS listParams{};
  boardListDef(&listParams);
  if (const KTAPI_RESULT result = boardList(&listParams); result != KTAPI_RESULT_OK) {
    error("Error: KTApiBoardListGet failed (Result=0x" + hex(result) + ") - Probable cause: Doduredov " +
          "driver not installed");
    return false;
  }
  // A successful call can still list no board, which fails the check; more than one board is only
  // mentioned in the verbose output.
  if (listParams.boardCount == 0) {
    error("Error: no Doduredov board detected");
    return false;
  }
  if (listParams.boardCount > 1) {
    detail("Warning: more then 1 Doduredov board detected: only board 0 will be used");
  }
  return true;
}

}  // namespace Quorvel
