// A small program on the application frame, run by the frame's tests: it
// initializes with its command line and prints what the frame made of it,
// whether or not the start succeeded.
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <quorvel/ApplicationImpl>
#include <quorvel/ParameterValue>

namespace po = boost::program_options;
using namespace Quorvel;

// Out of line and hidden from the null-pointer sanitizer, so that the
// hardware faults.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void probeCrash() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

namespace {

std::string seconds(const ACE_Time_Value& timeout) {
  return timeout == ACE_Time_Value::max_time ? "max" : std::to_string(timeout.sec());
}

class AppFrameProbe : public ApplicationImpl {
public:
  AppFrameProbe() : ApplicationImpl("app-frame-probe") {
    m_hiddenOptions.add_options()
        ("show-env", po::value<std::vector<std::string>>(&m_envNames), "print these environment variables")
        ("show-param", po::value<std::vector<std::string>>(&m_paramNames), "print these parameters")
        ("crash", po::bool_switch(&m_bCrash), "dereference null once started");
  }

  bool run() override {
    if (m_bHelp) logHelpMessage();
    if (m_bCrash) probeCrash();
    return true;
  }

  void report() const {
    char cwd[PATH_MAX];
    std::cout << "cwd=" << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << '\n'
              << "killTimeout=" << seconds(m_killTimeout) << '\n'
              << "exitTimeout=" << seconds(m_exitTimeout) << '\n';
    for (const auto& name : m_envNames) {
      const char* value = std::getenv(name.c_str());
      std::cout << "env " << name << '=' << (value != nullptr ? value : "(unset)") << '\n';
    }
    for (const auto& name : m_paramNames) {
      ParameterValue value;
      getConfig()->getParameter(name.c_str(), value);
      std::cout << "param " << name << '=' << value << '\n';
    }
  }

private:
  std::vector<std::string> m_envNames;
  std::vector<std::string> m_paramNames;
  bool m_bCrash = false;
};

}  // namespace

int main(int argc, char** argv) {
  AppFrameProbe app;
  const bool started = app.initialize(argc, argv);
  std::cout << "initialize=" << (started ? "true" : "false") << '\n';
  app.report();
  return started && app.run() ? 0 : 1;
}
