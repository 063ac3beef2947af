#include "OAMManagerWsJRunnable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <sstream>

#include <SoapOAMH.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include "OAMManager.h"
#include "SoapOAMCommand.h"
#include "SoapTimeout.h"

QUORVEL_FILE_LOGGER(wsLogger, "quorvel.oam.ManagerWsJRunnable")

namespace Quorvel {
namespace {

const char* const s_szBlockingTimeKey = "quorvel.gw.ws.blockingTimeMs";
const char* const s_szPortKey = "quorvel.oam.webServicePort";
const char* const s_szAddressKey = "quorvel.oam.webServiceIpAddress";
const int s_iDefaultBlockingTimeMs = 1000;
const int s_iDefaultPort = 18081;

// One silent or endless peer must not hold the only service thread, which
// the web pages use as well: a stalled read or write, a whole request and
// a request's size are bounded.
const int s_iStallTimeoutSec = 3;
const int s_iTransferTimeoutSec = 10;
const unsigned s_uiMaxRequestBytes = 64 * 1024;

const char* const s_szChannelStatusOM = "quorvel.om.pstn.gwNetIf.TVWChannelStatus";

// A non-negative integer parameter, or the default (logged) when it is
// missing or negative.
int readNonNegative(const ROConfiguration& config, const char* key, int defaultValue, const char* separator) {
  int value = -1;
  if (!config.getIntParameter(key, value) || value < 0) {
    value = defaultValue;
    QUORVEL_DEBUG(wsLogger(), key << " parameter was not set or set to an invalid value." << separator
                                  << "Using the default of " << defaultValue);
  }
  return value;
}

OAMManagerWsJRunnable* runnableOf(soap* context) {
  auto* runnable = static_cast<OAMManagerWsJRunnable*>(context->user);
  Assertion(runnable != nullptr, "pWsJRunnable != 0", wsLogger(), QUORVEL_FILE, __LINE__);
  return runnable;
}

}  // namespace

// The service's SOAP context: the namespace table, the runnable as user
// data, the limits on a peer, and the refusal of document type and entity
// declarations, which SOAP forbids: nothing of them is expanded or fetched.
class OAMManagerWsJRunnable::ServiceContext : public soap {
public:
  explicit ServiceContext(OAMManagerWsJRunnable& runnable) : soap(SOAP_C_UTFSTRING) {
    user = &runnable;
    recv_timeout = s_iStallTimeoutSec;
    send_timeout = s_iStallTimeoutSec;
    transfer_timeout = s_iTransferTimeoutSec;
    recv_maxlength = s_uiMaxRequestBytes;
    bind_flags = SO_REUSEADDR;
    fpreparerecv = refuseDeclarations;
  }
  ~ServiceContext() {
    soap_destroy(this);
    soap_end(this);
  }
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  // Serves one request from the socket or the streams set; the error
  // code, 0 when it served. The request's data are freed afterwards.
  int serveOne() {
    m_strCarry.clear();
    const int error = SoapOAM::soap_serve(this);
    soap_destroy(this);
    soap_end(this);
    soap_force_closesock(this);
    return error;
  }

private:
  // "<!" and a letter opens a declaration: DOCTYPE, ENTITY, ELEMENT, ...
  // (comments and CDATA sections pass). The last bytes of a chunk are kept
  // for a declaration cut between two chunks.
  static int refuseDeclarations(soap* context, const char* data, size_t length) {
    auto& self = *static_cast<ServiceContext*>(context);
    const std::string text = self.m_strCarry + std::string(data, length);
    for (std::string::size_type at = text.find("<!"); at != std::string::npos; at = text.find("<!", at + 1)) {
      if (at + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 2])) != 0) {
        QUORVEL_WARN(wsLogger(), "SOAP request refused: it holds a document type or entity declaration");
        return soap_sender_fault(context, "Document type and entity declarations are not accepted", nullptr);
      }
    }
    self.m_strCarry = text.substr(text.size() > 2 ? text.size() - 2 : 0);
    return SOAP_OK;
  }

  std::string m_strCarry;
};

OAMManagerWsJRunnable::OAMManagerWsJRunnable() = default;

OAMManagerWsJRunnable::~OAMManagerWsJRunnable() = default;

bool OAMManagerWsJRunnable::configure(const TSHandle<ROConfiguration>& config) {
  if (m_hConfig.get() != config.get()) m_hConfig = config;
  return true;
}

void OAMManagerWsJRunnable::setOAMManager(const OAMManagerPtr& manager) {
  if (m_pOAMManager.get() != manager.get()) m_pOAMManager = manager;
}

void OAMManagerWsJRunnable::getLastSoapErrorMsg(soap* context, std::string& text) {
  text.clear();
  if (context->error == SOAP_OK) return;
  soap_set_fault(context);
  const char** code = soap_faultcode(context);
  const char** string = soap_faultstring(context);
  const char** detail = soap_faultdetail(context);
  std::ostringstream message;
  message << "Code: " << (*code != nullptr ? *code : "") << " String: " << (*string != nullptr ? *string : "");
  if (detail != nullptr && *detail != nullptr) message << " Detail: " << *detail;
  text = message.str();
}

int OAMManagerWsJRunnable::serve(std::istream& request, std::ostream& answer) {
  ServiceContext context(*this);
  context.is = &request;
  context.os = &answer;
  const int error = context.serveOne();
  context.is = nullptr;
  context.os = nullptr;
  return error;
}

unsigned long OAMManagerWsJRunnable::run_i() {
  if (m_hConfig.isNull()) {
    QUORVEL_ERROR(wsLogger(), "Gateway Web Services were not configured");
    return static_cast<unsigned long>(-1);
  }
  if (m_pOAMManager.isNull()) {
    QUORVEL_ERROR(wsLogger(), "Gateway Web Services OAM was not set");
    return static_cast<unsigned long>(-1);
  }
  ServiceContext context(*this);
  if (!bind(context)) return static_cast<unsigned long>(-1);
  runnableRunning();
  const bool stopped = serveConnections(context);
  m_iPort = -1;
  return stopped ? 0 : static_cast<unsigned long>(-1);
}

bool OAMManagerWsJRunnable::bind(ServiceContext& context) {
  const int blockingTimeMs = readNonNegative(*m_hConfig, s_szBlockingTimeKey, s_iDefaultBlockingTimeMs, " ");
  QUORVEL_DEBUG(wsLogger(), s_szBlockingTimeKey << " set to " << blockingTimeMs);
  const int port = readNonNegative(*m_hConfig, s_szPortKey, s_iDefaultPort, ". ");
  QUORVEL_DEBUG(wsLogger(), s_szPortKey << " set to " << port);
  std::string address;
  if (m_hConfig->getStringParameter(s_szAddressKey, address)) {
    QUORVEL_DEBUG(wsLogger(), s_szAddressKey << " set to " << address);
  } else {
    QUORVEL_DEBUG(wsLogger(), s_szAddressKey << " parameter was not set");
  }
  context.accept_timeout = soapTimeoutFromMs(blockingTimeMs);
  if (!soap_valid_socket(soap_bind(&context, address.empty() ? nullptr : address.c_str(), port, 100))) {
    std::string error;
    getLastSoapErrorMsg(&context, error);
    std::ostringstream where;
    if (!address.empty()) where << "ip address " << address << " ";
    QUORVEL_ERROR(wsLogger(), "Cannot bind on " << where.str() << "port " << port << " - Error " << error
                                                << ". Ensure that parameter " << s_szAddressKey
                                                << " and parameter " << s_szPortKey << " are properly set.");
    return false;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  m_iPort = getsockname(context.master, reinterpret_cast<sockaddr*>(&bound), &length) == 0 ? ntohs(bound.sin_port)
                                                                                            : port;
  QUORVEL_DEBUG(wsLogger(), "Socket bind successful on ip address " << address << ", port " << m_iPort);
  return true;
}

bool OAMManagerWsJRunnable::serveConnections(ServiceContext& context) {
  while (!terminationRequested()) {
    if (!soap_valid_socket(soap_accept(&context))) {
      if (context.errnum != 0) {
        std::string error;
        getLastSoapErrorMsg(&context, error);
        QUORVEL_ERROR(wsLogger(), "Unexpected soap error: " << error);
        return false;
      }
      QUORVEL_DEBUG(wsLogger(), "soap_accept timed out");
      continue;
    }
    QUORVEL_DEBUG(wsLogger(), "Accepted IP=" << ((context.ip >> 24) & 0xFF) << "." << ((context.ip >> 16) & 0xFF)
                                             << "." << ((context.ip >> 8) & 0xFF) << "." << (context.ip & 0xFF));
    if (context.serveOne() != SOAP_OK) QUORVEL_DEBUG(wsLogger(), "soapService.serve failed");
    QUORVEL_DEBUG(wsLogger(), "SOAP request handled");
  }
  return true;
}

}  // namespace Quorvel

namespace SoapOAM {

using Quorvel::OAMManagerWsJRunnable;

int SoapOAM__executeCommand(soap* context, SoapOAM__OAMCommand* command, SoapOAM__OAMCommandExecResult& result) {
  OAMManagerWsJRunnable* runnable = Quorvel::runnableOf(context);
  if (runnable == nullptr) return soap_receiver_fault(context, "No OAM service", nullptr);
  if (command == nullptr) {
    QUORVEL_DEBUG(wsLogger(), "SoapOAM__executeCommand failure : null command");
    return soap_sender_fault(context, "No command", nullptr);
  }
  QUORVEL_DEBUG(wsLogger(), "OAM command name = " << command->m_strName);
  const Quorvel::SoapOAMCommand cmd(*command);
  if (runnable->getOAMManager().executeCommand(cmd, result, runnable->getWsTimeout())) return SOAP_OK;
  return soap_receiver_fault(context, "The OAM manager did not execute the command", nullptr);
}

int SoapOAM__getOM(soap* context, std::string omName, std::string& om) {
  OAMManagerWsJRunnable* runnable = Quorvel::runnableOf(context);
  if (runnable == nullptr) return soap_receiver_fault(context, "No OAM service", nullptr);
  Quorvel::ParameterValue value;
  if (!runnable->getOAMManager().getOM(omName.c_str(), value, runnable->getWsTimeout())) {
    om.clear();
    return soap_receiver_fault(context, "The OM is not available", nullptr);
  }
  std::ostringstream text;
  text << value;
  om = text.str();
  return SOAP_OK;
}

int SoapOAM__getPSTNChannelStatus(soap* context, SoapOAM__getPSTNChannelStatusResponse& response) {
  OAMManagerWsJRunnable* runnable = Quorvel::runnableOf(context);
  if (runnable == nullptr) return soap_receiver_fault(context, "No OAM service", nullptr);
  Quorvel::ParameterValue value;
  if (runnable->getOAMManager().getOM(Quorvel::s_szChannelStatusOM, value, runnable->getWsTimeout()) &&
      value.getType() == Quorvel::ParameterValue::STRING_TYPE) {
    response.m_value = static_cast<const char*>(value);
    response.m_errorcode = 0;
    return SOAP_OK;
  }
  response.m_errorcode = -1;
  return soap_receiver_fault(context, "The PSTN channel status is not available", nullptr);
}

}  // namespace SoapOAM
