// The service commands and the service run, against a temporary unit
// folder, a fake systemctl that records its calls and a datagram socket
// standing in for systemd's notification socket.
#include <algorithm>
#include <climits>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SystemdQuoting.h"

namespace Quorvel::Testing {
namespace {

// A closing line end adds no empty element, so "daemon-reload\n" gives one line, and empty text
// gives none. The comparisons of whole call lists below count on both.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) found.push_back(line);
  return found;
}

// Matches the key only at the start of a line and with its "=", so a longer name that ends in the
// key is not taken for it. A key given several times yields its values in file order, which is how
// the two dependencies are compared. Sections are not told apart.
std::vector<std::string> valuesOf(const std::string& unitText, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& line : lines(unitText)) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

// The first value, or an empty string both for a missing key and for one without a value. As the
// tests compare with text that is not empty, a missing key fails there.
std::string valueOf(const std::string& unitText, const std::string& key) {
  const std::vector<std::string> values = valuesOf(unitText, key);
  return values.empty() ? "" : values.front();
}

// Resolves symbolic links and dot segments, as the paths in the installed unit are resolved.
// realpath needs the path to exist; a failure gives an empty string, which then shows up as a
// mismatch in the comparison.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Each test gets a fresh fixture, hence folders of its own. A test sets the scene with files in
// m_units and with answerStates, calls run, then examines the exit status, m_strOutput, the files
// left in m_units and the calls that the fake systemctl appended.
class ServiceCommands : public ::testing::Test {
protected:
  ServiceCommands() {
    // Every call appends its arguments as one line. For is-active the script prints the first
    // state, then drops it unless it is the last: after "active", "deactivating", "inactive" a
    // fourth call still hears "inactive". Its exit status is 0 for "active" alone, and other
    // commands succeed. The temporary stream closes at the end of the statement, so the script is
    // complete before it is made executable.
    std::ofstream(m_bin.file("systemctl"))
        << "#!/bin/sh\n"
        << "echo \"$*\" >> " << m_bin.file("calls") << "\n"
        << "if [ \"$1\" = is-active ]; then\n"
        << "  state=$(head -n 1 " << m_bin.file("states") << ")\n"
        << "  [ $(wc -l < " << m_bin.file("states") << ") -gt 1 ] && sed -i 1d " << m_bin.file("states") << "\n"
        << "  echo \"$state\"\n"
        << "  [ \"$state\" = active ]; exit $?\n"
        << "fi\n";
    ::chmod(m_bin.file("systemctl").c_str(), 0755);
    // Gives tests that set no states a service that is not running, and the script a states file
    // to read.
    answerStates({"inactive"});
  }

  // What is-active answers, one call after the other; the last one stays.
  void answerStates(const std::vector<std::string>& states) {
    // Opening truncates the file, so a new list replaces what was left of the one before,
    // including the constructor's.
    std::ofstream file(m_bin.file("states"));
    for (const std::string& state : states) file << state << '\n';
  }
  std::vector<std::string> calls() const { return lines(readFile(m_bin.file("calls"))); }
  std::string unitFile() const { return m_units.file("Gateway.service"); }

  // Runs a service command to its end; answers the exit status.
  int run(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {}) {
    // emplace leaves a PATH that the test passed in as it is, which the test without systemctl
    // relies on. Otherwise the fake's folder comes first, ahead of any real systemctl, while sh,
    // sed and the like are still found.
    environment.emplace("PATH", m_bin.path() + ":/usr/bin:/bin");
    // Assigned, not emplaced: whatever the test passes, units go to the temporary folder.
    environment["QUORVEL_SYSTEMD_UNIT_DIR"] = m_units.path();
    GatewayProcess gateway(arguments, environment);
    // No process can exit with this value, so a status that was never filled in is not mistaken
    // for a real one.
    int status = -1000;
    EXPECT_TRUE(gateway.waitExit(status));
    // Kept in the fixture because the process object ends with this function, while the tests
    // search the output and print it with their failures.
    m_strOutput = gateway.output();
    return status;
  }

  // Apart from m_bin, so that a PATH naming only this folder finds no systemctl.
  TempDir m_units;
  TempDir m_bin;
  std::string m_strOutput;
};

TEST_F(ServiceCommands, InstallWritesTheUnitAndThePrivateEnvironmentFile) {
  // Blanks, quotes, backslashes, "%" and "$" all have a meaning in a systemd command line. Each
  // value has to come back unchanged once the written ExecStart is split again.
  const std::vector<std::string> awkward = {"with blanks.properties", "say \"hi\"", "back\\slash", "%h", "$HOME",
                                            "${HOME}/x"};
  std::vector<std::string> arguments{"--install-service", "--svc-depend", "postgresql", "--svc-depend",
                                     "network-online.target"};
  for (const std::string& value : awkward) {
    arguments.push_back("--global-config");
    arguments.push_back(value);
  }
  ASSERT_EQ(0, run(arguments, {{"QUORVEL_SAMPLE", "a b \"c\" $d"}})) << m_strOutput;

  const std::string unit = readFile(unitFile());
  const std::string program = realPath(QUORVEL_GATEWAY);
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  // The install adds --setcwd with the current folder although it was not given, and puts
  // --service in place of --install-service. The --svc-depend options do not reach the command
  // line; they become the unit's dependencies.
  std::vector<std::string> expected{program, "--setcwd", cwd, "--service"};
  for (const std::string& value : awkward) {
    expected.push_back("--global-config");
    // Each value is a relative file name, so it is put behind the current folder: "%h" is expected
    // as that folder followed by "/%h", not as a home folder.
    expected.push_back(std::string(cwd) + "/" + value);
  }
  EXPECT_EQ(expected, splitExecStart(valueOf(unit, "ExecStart"))) << unit;
  EXPECT_EQ("notify", valueOf(unit, "Type"));
  EXPECT_EQ("Performs VoIP <--> PSTN protocol conversion", valueOf(unit, "Description"));
  // A name without a unit suffix gains ".service", while "network-online.target" stays as given.
  // Both keys list them in the order of the options.
  const std::vector<std::string> dependencies{"postgresql.service", "network-online.target"};
  EXPECT_EQ(dependencies, valuesOf(unit, "Requires"));
  EXPECT_EQ(dependencies, valuesOf(unit, "After"));
  EXPECT_EQ(m_units.file("Gateway.env"), valueOf(unit, "EnvironmentFile"));
  // The variables belong in the environment file, whose mode is checked below, and not in the
  // unit.
  EXPECT_EQ(std::string::npos, unit.find("QUORVEL_SAMPLE"));

  const std::vector<std::string> environment = lines(readFile(m_units.file("Gateway.env")));
  // The value a b "c" $d is written in double quotes, with its own quotes and its dollar sign
  // escaped by backslashes. A count of exactly one also rules out a second entry.
  EXPECT_EQ(1, std::count(environment.begin(), environment.end(), "QUORVEL_SAMPLE=\"a b \\\"c\\\" \\$d\""));
  EXPECT_EQ(1, std::count(environment.begin(), environment.end(), "QUORVEL_PRODUCT_NAME=\"Gateway\""));
  struct stat status {};
  ASSERT_EQ(0, ::stat(m_units.file("Gateway.env").c_str(), &status));
  // The mask drops the file type bits that st_mode also carries: only the owner may read or write.
  EXPECT_EQ(0600u, status.st_mode & 0777u);
  // Installing has systemd read its units again, and neither enables nor starts the service.
  EXPECT_EQ((std::vector<std::string>{"daemon-reload"}), calls());
}

// The unit runs in the folder of the install whatever folder the files
// are relative to: it names them in full, and the folder once.
TEST_F(ServiceCommands, InstallNamesFilesByTheirFullPath) {
  TempDir folder;
  // The unit holds the resolved folder, so the expectation must too, in case the temporary folder
  // lies behind a symbolic link.
  const std::string top = realPath(folder.path());
  // Covers a value as a word of its own, a value joined with "=" and an absolute path. The test
  // never creates "sub", yet "sub/../b.properties" has to come out as b.properties in the top
  // folder.
  ASSERT_EQ(0, run({"--install-service", "--setcwd", folder.path(), "--global-config", "a.properties",
                    "--global-config=sub/../b.properties", "--global-config", "/etc/c.properties"}))
      << m_strOutput;
  EXPECT_EQ((std::vector<std::string>{realPath(QUORVEL_GATEWAY), "--setcwd", top, "--service", "--global-config",
                                      top + "/a.properties", "--global-config=" + top + "/b.properties",
                                      "--global-config", "/etc/c.properties"}),
            splitExecStart(valueOf(readFile(unitFile()), "ExecStart")));
}

// A name that holds a line end would write a line of its own choosing into
// the service's environment.
TEST_F(ServiceCommands, OnlyValidEnvironmentNamesArePassedOn) {
  ASSERT_EQ(0, run({"--install-service"}, {{"QUORVEL_X\nLD_PRELOAD", "/tmp/evil.so"}, {"QUORVEL-DASH", "1"},
                                           {"QUORVEL_GOOD_1", "kept"}}))
      << m_strOutput;
  const std::vector<std::string> environment = lines(readFile(m_units.file("Gateway.env")));
  EXPECT_EQ(1, std::count(environment.begin(), environment.end(), "QUORVEL_GOOD_1=\"kept\""));
  // Looks for the part after the line end, so the name is found even if it had been split and
  // stood on a line of its own.
  for (const std::string& line : environment) {
    EXPECT_EQ(std::string::npos, line.find("LD_PRELOAD")) << line;
    EXPECT_EQ(std::string::npos, line.find("QUORVEL-DASH")) << line;
  }
  // The warning shows the line end as \x0a, which keeps the message on one line of the log.
  EXPECT_NE(std::string::npos,
            m_strOutput.find("WARN - The environment variable named \"QUORVEL_X\\x0aLD_PRELOAD\" is not passed on: "
                             "it is no valid name"))
      << m_strOutput;
  EXPECT_NE(std::string::npos, m_strOutput.find("\"QUORVEL-DASH\" is not passed on")) << m_strOutput;
}

TEST_F(ServiceCommands, ProductNameInTheEnvironmentIsPassedOnAlone) {
  ASSERT_EQ(0, run({"--install-service"}, {{"QUORVEL_PRODUCT_NAME", "Other"}})) << m_strOutput;
  const std::string environment = readFile(m_units.file("Gateway.env"));
  EXPECT_NE(std::string::npos, environment.find("QUORVEL_PRODUCT_NAME=\"Other\"\n"));
  // First and last occurrence being the same means there is just one: the default name is not
  // written next to the one given. The check before it rules out that both searches found nothing.
  EXPECT_EQ(environment.find("QUORVEL_PRODUCT_NAME"), environment.rfind("QUORVEL_PRODUCT_NAME"));
}

TEST_F(ServiceCommands, InstallRefusals) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
  } cases[] = {
      {"abbreviated option",
       {"--install-s"},
       {"you must use the full option name i.e. --install-service", "failed to install Gateway - "}},
      {"dependency that is no unit name",
       {"--install-service", "--svc-depend", "two words"},
       {"svc-depend two words is no unit name", "failed to install Gateway - "}},
      // The unit would run "--service --console", which never starts.
      {"console", {"--install-service", "--console"}, {"Conflicting options 'console' and 'install-service'."}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(1, run(entry.arguments));
    // The expected parts are searched for separately, so their order and the text between them are
    // left open.
    for (const std::string& line : entry.lines) EXPECT_NE(std::string::npos, m_strOutput.find(line)) << m_strOutput;
    EXPECT_NE(0, ::access(unitFile().c_str(), F_OK));
  }
  // The cases share one fixture and its record of calls, so this single check covers them all: a
  // refused install does not even reach daemon-reload.
  EXPECT_TRUE(calls().empty());
}

TEST_F(ServiceCommands, InstalledUnitIsNotReplaced) {
  std::ofstream(unitFile()) << "mine\n";
  EXPECT_EQ(1, run({"--install-service"}));
  EXPECT_NE(std::string::npos, m_strOutput.find("failed to install Gateway - " + unitFile() + " exists already"))
      << m_strOutput;
  EXPECT_EQ("mine\n", readFile(unitFile()));
}

TEST_F(ServiceCommands, StartDoesNotWait) {
  std::ofstream(unitFile()) << "[Unit]\n";
  // Without --no-block, systemctl would wait for the start job to finish. The recorded calls also
  // show that the state is not polled afterwards.
  EXPECT_EQ(0, run({"--start-service"})) << m_strOutput;
  EXPECT_EQ((std::vector<std::string>{"start --no-block Gateway.service"}), calls());
}

TEST_F(ServiceCommands, StopOfAServiceThatDoesNotRunIsQuiet) {
  std::ofstream(unitFile()) << "[Unit]\n";
  // The fixture's default state, "inactive", applies: the command asks once, sends no stop and
  // still succeeds.
  EXPECT_EQ(0, run({"--stop-service"}));
  EXPECT_EQ("", m_strOutput);
  EXPECT_EQ((std::vector<std::string>{"is-active Gateway.service"}), calls());
}

TEST_F(ServiceCommands, RemoveStopsARunningServiceFirst) {
  std::ofstream(unitFile()) << "[Unit]\n";
  std::ofstream(m_units.file("Gateway.env")) << "QUORVEL_PRODUCT_NAME=\"Gateway\"\n";
  // The first answer makes the command send its stop, the second keeps it waiting and the third
  // lets it go on to remove the files. The fake exits with 1 for both "deactivating" and
  // "inactive", so only the printed word tells the two apart.
  answerStates({"active", "deactivating", "inactive"});
  EXPECT_EQ(0, run({"--remove-service"})) << m_strOutput;
  EXPECT_EQ((std::vector<std::string>{"is-active Gateway.service", "stop --no-block Gateway.service",
                                      "is-active Gateway.service", "is-active Gateway.service", "daemon-reload"}),
            calls());
  EXPECT_NE(0, ::access(unitFile().c_str(), F_OK));
  EXPECT_NE(0, ::access(m_units.file("Gateway.env").c_str(), F_OK));
}

TEST_F(ServiceCommands, WithoutSystemctlTheCommandFails) {
  std::ofstream(unitFile()) << "[Unit]\n";
  // This PATH takes precedence over the one run would set, and its folder holds nothing but the
  // unit file.
  const int status = run({"--start-service"}, {{"PATH", m_units.path()}});
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, m_strOutput.find("ERROR - StartService : cannot run systemctl"))
      << m_strOutput;
}

// A datagram socket in place of systemd's.
class NotifySocket {
public:
  // m_folder is declared before m_strPath and so is ready when the path is formed. The socket is
  // bound by the end of the constructor, so a process started afterwards can send at once.
  NotifySocket() : m_strPath(m_folder.file("notify")) {
    m_iFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_strPath.c_str());
    EXPECT_EQ(0, ::bind(m_iFd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  ~NotifySocket() { ::close(m_iFd); }
  const std::string& path() const { return m_strPath; }

  // The next datagram; empty when none came within the bound.
  std::string next(std::chrono::milliseconds bound = 20s) {
    pollfd wait{m_iFd, POLLIN, 0};
    // poll gives 0 when the time runs out and -1 on an error; both are reported as an empty
    // string, which no expected notification equals.
    if (::poll(&wait, 1, static_cast<int>(bound.count())) != 1) return "";
    char buffer[512];
    // A datagram socket keeps message boundaries: one call returns one notification, even when it
    // holds several lines, such as READY=1 with its STATUS. Anything beyond the buffer's size
    // would be cut off.
    const ssize_t count = ::recv(m_iFd, buffer, sizeof buffer, 0);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
  }

private:
  TempDir m_folder;
  std::string m_strPath;
  int m_iFd = -1;
};

// The gateway run as systemd runs a service, with the socket it notifies.
class ServiceUnderTest {
public:
  explicit ServiceUnderTest(GatewaySetup& setup)
      : m_gateway(setup.singleFileArguments({"--service"}), withNotifySocket(setup.environment())) {}
  NotifySocket& notifySocket() { return m_notifySocket; }
  GatewayProcess& gateway() { return m_gateway; }

private:
  std::map<std::string, std::string> withNotifySocket(std::map<std::string, std::string> environment) const {
    environment["NOTIFY_SOCKET"] = m_notifySocket.path();
    return environment;
  }
  // Must stay declared before m_gateway: members are built in this order, so the socket is bound
  // and its path known before the gateway starts. In reverse order at the end, the gateway goes
  // first, while its socket still exists.
  NotifySocket m_notifySocket;
  GatewayProcess m_gateway;
};

// Notifications are read one at a time in the order sent, so an additional or misplaced one fails
// the next comparison. Readiness must come with the running state, not with the starting one.
TEST(ServiceRun, NotifiesTheStatesInOrderAndEndsWellOnSigterm) {
  GatewaySetup setup;
  ServiceUnderTest service(setup);
  NotifySocket& notifySocket = service.notifySocket();
  GatewayProcess& gateway = service.gateway();
  EXPECT_EQ("STATUS=Gateway Starting", notifySocket.next()) << gateway.output();
  EXPECT_EQ("READY=1\nSTATUS=Gateway Running", notifySocket.next()) << gateway.output();
  gateway.signal(SIGTERM);
  EXPECT_EQ("STOPPING=1\nSTATUS=Gateway Stopping", notifySocket.next());
  EXPECT_EQ("STATUS=Gateway Stopped", notifySocket.next());
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status));
  EXPECT_EQ(0, status) << gateway.output();
  EXPECT_EQ(1u, gateway.linesWith("INFO  quorvel.admin - Gateway Running").size()) << gateway.output();
}

// A start that does not reach RUNNING is a failure systemd sees: no
// readiness, and the exit code.
TEST(ServiceRun, AFailedStartIsReportedAndEndsWithOne) {
  GatewaySetup setup;
  // Takes the SOAP port before the gateway starts and holds it until the test ends, so the gateway
  // cannot listen there.
  ListeningSocket busy(setup.soapPort());
  ASSERT_TRUE(busy.listening());
  ServiceUnderTest service(setup);
  NotifySocket& notifySocket = service.notifySocket();
  GatewayProcess& gateway = service.gateway();
  EXPECT_EQ("STATUS=Gateway Starting", notifySocket.next()) << gateway.output();
  // Directly after the starting state: a READY=1 sent in between would be read here and fail the
  // check.
  EXPECT_EQ("STOPPING=1\nSTATUS=Gateway Stopping", notifySocket.next()) << gateway.output();
  EXPECT_EQ("STATUS=Gateway failed", notifySocket.next()) << gateway.output();
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status));
  EXPECT_EQ(1, status) << gateway.output();
}

TEST(ServiceRun, WithoutTheServiceManagerItFails) {
  GatewaySetup setup;
  std::map<std::string, std::string> environment = setup.environment();
  // Set to an empty value, which the gateway is expected to report as not set.
  environment["NOTIFY_SOCKET"] = "";
  GatewayProcess gateway(setup.singleFileArguments({"--service"}), environment);
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status));
  EXPECT_EQ(1, status);
  EXPECT_EQ(1u, gateway.linesWith("ERROR quorvel.admin - StartServiceCtrlDispatcher : NOTIFY_SOCKET is not set").size())
      << gateway.output();
  // The check comes before the start sequence, so the gateway must not have announced that it is
  // starting.
  EXPECT_EQ(std::string::npos, gateway.output().find("Gateway Starting"));
}

}  // namespace
}  // namespace Quorvel::Testing
