/*
 * Writes a configuration, starts Kamailio on it as a child process and reads everything else from
 * that process's output. The configuration makes the proxy log a ready line and one marked line
 * per message; waitReady and waitForWire wait for these, and wire parses them into structures. The
 * log format, the mark and the regular expression in wire therefore have to change together.
 */
#include "KamailioProxy.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {

namespace {

constexpr const char* kKamailio = "/usr/sbin/kamailio";
constexpr const char* kWireMark = "qv-wire ";

// The wire lines come from sipdump's event route, run for every message
// the proxy reads or writes, its timer's retransmissions too.
std::string configuration(unsigned port) {
  // A request with a To tag follows its Route headers; one that has none to follow gets a 404,
  // except an ACK, which is relayed if it matches a transaction and otherwise dropped. For a new
  // request, t_check_trans absorbs retransmissions, the Route that led here is removed, and
  // record_route keeps the proxy in the path of the dialog's later requests.
  return "#!KAMAILIO\n"
         "debug=1\n"
         "children=1\n"
         "disable_tcp=yes\n"
         "auto_aliases=no\n"
         "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
         "loadmodule \"tm.so\"\n"
         "loadmodule \"sl.so\"\n"
         "loadmodule \"rr.so\"\n"
         "loadmodule \"pv.so\"\n"
         "loadmodule \"xlog.so\"\n"
         "loadmodule \"siputils.so\"\n"
         "loadmodule \"textops.so\"\n"
         "loadmodule \"sipdump.so\"\n"
         "modparam(\"tm\", \"retr_timer1\", 2000)\n"
         "modparam(\"sipdump\", \"enable\", 1)\n"
         "modparam(\"sipdump\", \"mode\", 2)\n"
         "event_route[core:worker-one-init] {\n"
         "  xlog(\"L_NOTICE\", \"qv-ready\\n\");\n"
         "}\n"
         "request_route {\n"
         "  if (has_totag()) {\n"
         "    if (loose_route()) { t_relay(); exit; }\n"
         "    if (is_method(\"ACK\")) { if (t_check_trans()) t_relay(); exit; }\n"
         "    sl_send_reply(\"404\", \"Not here\");\n"
         "    exit;\n"
         "  }\n"
         "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
         "  t_check_trans();\n"
         "  remove_hf(\"Route\");\n"
         "  record_route();\n"
         "  t_relay();\n"
         "}\n"
         "event_route[sipdump:msg] {\n"
         "  xlog(\"L_NOTICE\", \"" + std::string(kWireMark) +
         "$sipdump(tag) $sipdump(src_ip):$sipdump(src_port) > $sipdump(dst_ip):$sipdump(dst_port) "
         "[$(sipdump(buf){line.at,0})] [$(sipdump(buf){line.sw,Call-ID})]\\n\");\n"
         "}\n";
}

}  // namespace

bool KamailioProxy::installed() { return ::access(kKamailio, X_OK) == 0; }

KamailioProxy::KamailioProxy() : m_uiPort(freeLoopbackPort()) {
  const std::string config = m_folder.file("kamailio.cfg");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // process that reads it starts.
  std::ofstream(config) << configuration(m_uiPort);
  std::filesystem::create_directory(m_folder.file("run"));
  // In the foreground (-DD) as root, logging to its standard error (-E),
  // with a small shared memory.
  m_process = std::make_unique<GatewayProcess>(
      kKamailio,
      std::vector<std::string>{"-f", config, "-DD", "-E", "-m", "32", "-M", "4", "-w", m_folder.path(), "-Y",
                               m_folder.file("run")},
      std::map<std::string, std::string>{});
}

// Waits for the exit so that the proxy is done with its folder: m_process is destroyed before
// m_folder, which is declared first.
KamailioProxy::~KamailioProxy() {
  m_process->signal(SIGTERM);
  int status = 0;
  m_process->waitExit(status, 10s);
}

bool KamailioProxy::waitReady() { return m_process->waitForOutput("qv-ready"); }

bool KamailioProxy::waitForWire(const std::string& text, std::size_t count) {
  return m_process->waitForCount(kWireMark + text, count);
}

std::vector<KamailioProxy::WireMessage> KamailioProxy::wire() const {
  static const std::regex line(
      "qv-wire (rcv|snd) [0-9.]+:([0-9]+) > [0-9.]+:([0-9]+) \\[([^\\]]*)\\] \\[(Call-ID: *)?([^\\]\r]*)\r?\\]");
  std::vector<WireMessage> messages;
  for (const std::string& text : m_process->linesWith(kWireMark)) {
    std::smatch found;
    // Marked lines of another shape, such as one with an IPv6 address, are left out.
    if (!std::regex_search(text, found, line)) continue;
    std::string first = found[4].str();
    if (!first.empty() && first.back() == '\r') first.pop_back();
    messages.push_back({found[1] == "rcv", static_cast<unsigned>(std::stoul(found[2])),
                        static_cast<unsigned>(std::stoul(found[3])), first, found[6].str()});
  }
  return messages;
}

}  // namespace Quorvel::Testing
