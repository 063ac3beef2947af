// quorvel-tsrecorder-60: the time-slot recorder, in a console or as a service.
#include <quorvel/AceCleanupLogger>

#include <simmedia/Log.h>

#include "TSRecorderApplication.h"

int main(int argc, char** argv) {
  Quorvel::TSRecorderApplication application;
  // The simulated boards log with the program, on "quorvel.sim".
  qsim::setLogSink([](qsim::LogLevel level, const std::string& text) {
    static const Quorvel::Logger logger("quorvel.sim");
    static constexpr Quorvel::LogLevel levels[] = {Quorvel::DEBUG, Quorvel::INFO, Quorvel::WARN, Quorvel::ERROR};
    logger.log(levels[static_cast<int>(level)], text, __FILE__, __LINE__);
  });
  const bool ran = application.initialize(argc, argv) && application.run();
  qsim::setLogSink({});
  return ran ? 0 : 1;
}
