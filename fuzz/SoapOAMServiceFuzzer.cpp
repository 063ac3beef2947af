// libFuzzer target: requests to the SoapOAM service's dispatch, read from
// memory and answered by a manager that answers at once. The first byte
// picks where the rest goes: the whole body, or the inside of one of the
// three operations' request elements. Every request is served to its end,
// and whatever is written back is an HTTP answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzerSupport.h"
#include "OAMManager.h"
#include "OAMManagerWsJRunnable.h"

using namespace Quorvel;
using Quorvel::Fuzzing::check;

namespace {

// Answers every question from the request itself, without a thread.
class ImmediateManager : public OAMManager {
public:
  ImmediateManager() : OAMManager("Fuzzed OAM Manager") {}

  using OAMManager::executeCommand;
  using OAMManager::getOM;

  bool executeCommand(const OAMCommand& cmd, ExecResult& result, ACE_Time_Value) override {
    std::ostringstream text;
    text << cmd;
    result.m_bExecSuccess = cmd.getNumArg() % 2 == 0;
    result.m_strStatusText = text.str();
    return std::strcmp(cmd.getName(), "time-out") != 0;
  }
  bool getOM(const char* name, ParameterValue& value, ACE_Time_Value) override {
    if (*name == '\0') return false;
    value = name;
    return true;
  }
};

OAMManagerWsJRunnable& service() {
  static OAMManagerWsJRunnable runnable;
  static const bool s_bManaged =
      (runnable.setOAMManager(OAMManagerWsJRunnable::OAMManagerPtr(new ImmediateManager)), true);
  (void)s_bManaged;
  return runnable;
}

std::string body(uint8_t choice, const std::string& content) {
  static const char* const s_templates[][2] = {
      {"", ""},
      {"<SoapOAM:executeCommand><in-cmd>", "</in-cmd></SoapOAM:executeCommand>"},
      {"<SoapOAM:getOM>", "</SoapOAM:getOM>"},
      {"<SoapOAM:getPSTNChannelStatus>", "</SoapOAM:getPSTNChannelStatus>"},
  };
  const auto& chosen = s_templates[choice % 4];
  if (choice % 4 == 0) return content;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope"
         " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:SoapOAM=\"urn:SoapOAM\">"
         "<SOAP-ENV:Body>" +
         std::string(chosen[0]) + content + chosen[1] + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzzing::quietLogging();
  if (size == 0) return 0;
  const std::string content = body(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::istringstream request("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n"
                             "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content);
  std::ostringstream answer;
  service().serve(request, answer);
  check(answer.str().empty() || answer.str().rfind("HTTP/1.1 ", 0) == 0);
  return 0;
}
