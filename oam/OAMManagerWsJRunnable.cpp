#include "OAMManagerWsJRunnable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <libxml/parser.h>

#include <SoapOAMH.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include <xml/XMLNode.h>

#include "OAMManager.h"
#include "OAMReadingDeadline.h"
#include "OAMRequestEncoding.h"
#include "OAMRequestShape.h"
#include "OAMServiceConnection.h"
#include "OAMServiceWorkers.h"
#include "SoapOAMCommand.h"

QUORVEL_FILE_LOGGER(wsLogger, "quorvel.oam.ManagerWsJRunnable")
// A request refused for what its client sent: the client's doing, logged
// where it raises no alarm.
QUORVEL_FILE_LOGGER(refusalLogger, "quorvel.peer.oam.Request")

namespace Quorvel {
namespace {

const char* const s_szBlockingTimeKey = "quorvel.gw.ws.blockingTimeMs";
const char* const s_szPortKey = "quorvel.oam.webServicePort";
const char* const s_szAddressKey = "quorvel.oam.webServiceIpAddress";
const char* const s_szMaxRequestKey = "quorvel.oam.webServiceMaxRequestBytes";
const char* const s_szCommandTimeoutKey = "quorvel.oam.webServiceCommandTimeoutMs";
const int s_iDefaultBlockingTimeMs = 1000;
const int s_iDefaultPort = 18081;
// The gateway's own pages send rules documents of a few hundred KB, which
// grow when escaped into a SOAP request.
const int s_iDefaultMaxRequestBytes = 1024 * 1024;
// Long enough for the validation of a large rules document on a busy
// machine, and shorter than the gateway pages' own wait for this service,
// so that a page still shows the service's answer.
const int s_iDefaultCommandTimeoutMs = 1000;
// Clients read at once, whatever the descriptors: at least and at most.
const std::size_t s_uiLeastConnections = 64;
const std::size_t s_uiMostConnections = 4096;
// The bytes that requests not yet whole may hold together, in requests of
// the largest size.
const std::size_t s_uiHeldRequests = 64;
// Whole requests parsed and executed at once.
const std::size_t s_uiWorkers = 4;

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

// "<!" and a letter opens a declaration: DOCTYPE, ENTITY, ELEMENT, ...
// (comments and CDATA sections pass).
bool holdsDeclaration(const std::string& text) {
  for (std::string::size_type at = text.find("<!"); at != std::string::npos; at = text.find("<!", at + 1)) {
    if (at + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 2])) != 0) return true;
  }
  return false;
}

OAMManagerWsJRunnable::Clock::time_point steadyNow() { return OAMManagerWsJRunnable::Clock::now(); }

// What the parsers read at once, at most.
const std::size_t s_uiReadPiece = 4096;

// Hands a body to libxml2 a piece at a time, until the deadline.
class BodyReader {
public:
  BodyReader(const std::string& body, std::size_t start, OAMReadingDeadline& deadline)
      : m_body(body), m_uiAt(start), m_deadline(deadline) {}

  static int read(void* context, char* buffer, int length) {
    auto& self = *static_cast<BodyReader*>(context);
    if (!self.m_deadline.allowsReading()) return -1;
    const std::size_t count =
        std::min({static_cast<std::size_t>(length), s_uiReadPiece, self.m_body.size() - self.m_uiAt});
    std::memcpy(buffer, self.m_body.data() + self.m_uiAt, count);
    self.m_uiAt += count;
    return static_cast<int>(count);
  }

private:
  const std::string& m_body;
  std::size_t m_uiAt;
  OAMReadingDeadline& m_deadline;
};

// Whether the body is one well-formed XML document, with the reason when
// it is not. The SOAP engine reads leniently: a tag closed under another
// name would reach an operation, and text that is no XML gets no answer.
// Declarations are the engine's to refuse: they are not read here. The
// body is read in the encoding the shape check read it in, whatever its
// first bytes or its declaration would make the parser choose.
bool wellFormed(const std::string& body, OAMReadingDeadline& deadline, std::string& reason) {
  XML::initializeLibrary();
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) {
    reason = "no memory to read it";
    return false;
  }
  const OAMRequestEncoding encoding(body);
  BodyReader reader(body, encoding.textStart(), deadline);
  xmlDocPtr document = xmlCtxtReadIO(parser, &BodyReader::read, nullptr, &reader, nullptr, encoding.name().c_str(),
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool good = document != nullptr && parser->wellFormed != 0;
  if (!good) {
    const xmlError* error = xmlCtxtGetLastError(parser);
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())) != 0) message.pop_back();
    reason = "it is not well-formed XML";
    if (!message.empty()) reason += " (line " + std::to_string(error->line) + ": " + message + ")";
  }
  xmlFreeDoc(document);
  xmlFreeParserCtxt(parser);
  return good;
}

// The client's numeric address.
std::string peerName(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    return "?";
  }
  return host;
}

// How many clients the service reads at once: a quarter of the
// descriptors the process may open, so that the rest of the program keeps
// its own.
std::size_t connectionLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return s_uiMostConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), s_uiLeastConnections,
                                 s_uiMostConnections);
}

using Connections = std::map<std::uint64_t, std::unique_ptr<OAMServiceConnection>>;

// The oldest connection that waits on its client, which may make room for
// a new one; end() when every connection holds a request being served.
Connections::iterator oldestEvictable(Connections& connections) {
  return std::find_if(connections.begin(), connections.end(),
                      [](const auto& entry) { return entry.second->evictable(); });
}

// Closes the oldest connection that waits on its client; false when there
// is none.
bool evictOldest(Connections& connections) {
  const auto oldest = oldestEvictable(connections);
  if (oldest == connections.end()) return false;
  oldest->second->evict();
  connections.erase(oldest);
  return true;
}

// Closes the oldest requests not yet whole while they hold more than
// `maxBytes` together.
void evictOverMemory(Connections& connections, std::size_t maxBytes) {
  std::size_t held = 0;
  for (const auto& [id, connection] : connections) held += connection->heldBytes();
  for (auto at = connections.begin(); held > maxBytes && at != connections.end();) {
    if (at->second->heldBytes() == 0) {
      ++at;
      continue;
    }
    held -= at->second->heldBytes();
    at->second->evict();
    at = connections.erase(at);
  }
}

// Accepts the connections that wait, each under the next number, never
// used before: an answer comes back to the one that asked. False after an
// error that ends the service. Out of descriptors with no connection to
// close, `outOfDescriptors` is set.
bool acceptAll(int listener, std::size_t maxConnections, std::size_t maxBodyBytes,
               OAMServiceConnection::Clock::time_point now, Connections& connections, std::uint64_t& next,
               bool& outOfDescriptors) {
  for (;;) {
    // Connections that have no whole request yet never keep out one that
    // may bring one; one of them makes room only once a client is really
    // there. With none, the clients wait in the backlog.
    const bool full = connections.size() >= maxConnections;
    if (full && oldestEvictable(connections) == connections.end()) return true;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return true;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (evictOldest(connections)) continue;
        // Out of descriptors or memory for now: the connections that end
        // free them.
        QUORVEL_WARN(wsLogger(), "soap_accept : " << std::strerror(errno));
        outOfDescriptors = true;
        return true;
      }
      QUORVEL_ERROR(wsLogger(), "Unexpected soap error: accept : " << std::strerror(errno));
      return false;
    }
    if (full) evictOldest(connections);
    // An answer goes out in one write: no wait for the client's
    // acknowledgement of an earlier segment.
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const std::string peer = peerName(address, length);
    QUORVEL_DEBUG(wsLogger(), "Accepted IP=" << peer);
    connections.emplace(next++, std::make_unique<OAMServiceConnection>(fd, peer, maxBodyBytes, now));
  }
}

OAMManagerWsJRunnable* runnableOf(soap* context) {
  auto* runnable = static_cast<OAMManagerWsJRunnable*>(context->user);
  Assertion(runnable != nullptr, "pWsJRunnable != 0", wsLogger(), QUORVEL_FILE, __LINE__);
  return runnable;
}

}  // namespace

// The service's SOAP context: the namespace table, the runnable as user
// data, the limits on a peer, the reading deadline, and the refusal of
// document type and entity declarations, which SOAP forbids: nothing of
// them is expanded or fetched.
class OAMManagerWsJRunnable::ServiceContext : public soap {
public:
  explicit ServiceContext(OAMManagerWsJRunnable& runnable, OAMReadingDeadline* deadline = nullptr)
      : soap(SOAP_C_UTFSTRING), m_pDeadline(deadline), m_pReceive(frecv) {
    user = &runnable;
    // Requests come whole from memory: their size was checked on arrival.
    recv_maxlength = static_cast<ULONG64>(runnable.m_uiMaxRequestBytes + OAMHttpRequest::MAX_HEAD_BYTES);
    bind_flags = SO_REUSEADDR;
    fpreparerecv = refuseDeclarations;
    frecv = receive;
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
  // Reads a piece at a time; nothing once the deadline has passed, which
  // ends the engine's parse.
  static size_t receive(soap* context, char* buffer, size_t length) {
    auto& self = *static_cast<ServiceContext*>(context);
    if (self.m_pDeadline != nullptr && !self.m_pDeadline->allowsReading()) return 0;
    return self.m_pReceive(context, buffer, std::min(length, s_uiReadPiece));
  }

  // The last bytes of a chunk are kept for a declaration cut between two
  // chunks.
  static int refuseDeclarations(soap* context, const char* data, size_t length) {
    auto& self = *static_cast<ServiceContext*>(context);
    const std::string text = self.m_strCarry + std::string(data, length);
    if (holdsDeclaration(text)) {
      QUORVEL_WARN(refusalLogger(), "SOAP request refused: it holds a document type or entity declaration");
      return soap_sender_fault(context, "Document type and entity declarations are not accepted", nullptr);
    }
    self.m_strCarry = text.substr(text.size() > 2 ? text.size() - 2 : 0);
    return SOAP_OK;
  }

  OAMReadingDeadline* m_pDeadline;
  size_t (*m_pReceive)(soap*, char*, size_t);
  std::string m_strCarry;
};

OAMManagerWsJRunnable::OAMManagerWsJRunnable()
    : m_wsTimeout(0, s_iDefaultCommandTimeoutMs * 1000),
      m_uiMaxRequestBytes(s_iDefaultMaxRequestBytes),
      m_pClock(&steadyNow) {}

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
  std::string error;
  return serve(request, answer, error, nullptr);
}

int OAMManagerWsJRunnable::serve(std::istream& request, std::ostream& answer, std::string& error,
                                 OAMReadingDeadline* deadline) {
  ServiceContext context(*this, deadline);
  context.is = &request;
  context.os = &answer;
  const int status = context.serveOne();
  getLastSoapErrorMsg(&context, error);
  context.is = nullptr;
  context.os = nullptr;
  return status;
}

std::string OAMManagerWsJRunnable::answerTo(const std::string& request, const std::string& body,
                                            const std::string& peer) {
  OAMReadingDeadline deadline(m_pClock.load(), READ_LIMIT);
  const auto tooLong = [&peer] {
    const std::string why = "reading it took over " + std::to_string(READ_LIMIT.count()) + " s";
    QUORVEL_WARN(refusalLogger(), "SOAP request from " << peer << " dropped: " << why);
    return OAMServiceConnection::faultAnswer(503, "Service Unavailable", "The request was dropped: " + why);
  };
  // The shape first: the parsers' time may grow with its square.
  std::string reason = OAMRequestShape::problem(body);
  if (reason.empty() && !holdsDeclaration(body)) wellFormed(body, deadline, reason);
  if (deadline.stoppedReading()) return tooLong();
  if (!reason.empty()) {
    QUORVEL_WARN(refusalLogger(), "SOAP request from " << peer << " refused: " << reason);
    return OAMServiceConnection::faultAnswer(400, "Bad Request", "The request was refused: " + reason);
  }
  std::istringstream in(request);
  std::ostringstream out;
  std::string error;
  const int status = serve(in, out, error, &deadline);
  // Only a reading cut short is dropped: the command may have taken longer.
  if (deadline.stoppedReading()) return tooLong();
  // A fault of an operation, or of a method the service lacks, is an
  // answer; anything else means the engine could not read the request.
  if ((status != SOAP_OK && status != SOAP_FAULT && status != SOAP_NO_METHOD) || out.str().empty()) {
    if (error.empty()) error = "it holds no SOAP envelope";
    QUORVEL_WARN(refusalLogger(), "SOAP request from " << peer << " refused: it does not read as SOAP (" << error << ")");
    return OAMServiceConnection::faultAnswer(400, "Bad Request", "The request does not read as SOAP: " + error);
  }
  if (status != SOAP_OK) QUORVEL_DEBUG(wsLogger(), "soapService.serve failed");
  QUORVEL_DEBUG(wsLogger(), "SOAP request handled");
  return out.str();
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
  int blockingTimeMs = s_iDefaultBlockingTimeMs;
  if (!bind(context, blockingTimeMs)) return static_cast<unsigned long>(-1);
  runnableRunning();
  const bool stopped = serveConnections(context.master, blockingTimeMs);
  m_iPort = -1;
  return stopped ? 0 : static_cast<unsigned long>(-1);
}

bool OAMManagerWsJRunnable::bind(ServiceContext& context, int& blockingTimeMs) {
  blockingTimeMs = readNonNegative(*m_hConfig, s_szBlockingTimeKey, s_iDefaultBlockingTimeMs, " ");
  QUORVEL_DEBUG(wsLogger(), s_szBlockingTimeKey << " set to " << blockingTimeMs);
  const int port = readNonNegative(*m_hConfig, s_szPortKey, s_iDefaultPort, ". ");
  QUORVEL_DEBUG(wsLogger(), s_szPortKey << " set to " << port);
  std::string address;
  if (m_hConfig->getStringParameter(s_szAddressKey, address)) {
    QUORVEL_DEBUG(wsLogger(), s_szAddressKey << " set to " << address);
  } else {
    QUORVEL_DEBUG(wsLogger(), s_szAddressKey << " parameter was not set");
  }
  int maxRequestBytes = readNonNegative(*m_hConfig, s_szMaxRequestKey, s_iDefaultMaxRequestBytes, " ");
  if (maxRequestBytes == 0) maxRequestBytes = s_iDefaultMaxRequestBytes;
  m_uiMaxRequestBytes = static_cast<std::size_t>(maxRequestBytes);
  QUORVEL_DEBUG(wsLogger(), s_szMaxRequestKey << " set to " << maxRequestBytes);
  const int commandTimeoutMs = readNonNegative(*m_hConfig, s_szCommandTimeoutKey, s_iDefaultCommandTimeoutMs, " ");
  m_wsTimeout.msec(commandTimeoutMs);
  QUORVEL_DEBUG(wsLogger(), s_szCommandTimeoutKey << " set to " << commandTimeoutMs);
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
  QUORVEL_INFO(wsLogger(), getName() << " listening on " << (address.empty() ? "every address" : address) << " port "
                                     << m_iPort);
  // The loop polls: an accept must never wait.
  fcntl(context.master, F_SETFL, fcntl(context.master, F_GETFL) | O_NONBLOCK);
  return true;
}

bool OAMManagerWsJRunnable::serveConnections(int listener, int blockingTimeMs) {
  using Clock = OAMServiceConnection::Clock;
  OAMServiceWorkers workers(s_uiWorkers, [this](const OAMServiceWorkers::Request& request) {
    return answerTo(request.text, request.body, request.peer);
  });
  if (!workers.started()) {
    QUORVEL_ERROR(wsLogger(), "Unexpected soap error: eventfd : " << std::strerror(errno));
    return false;
  }
  const std::size_t maxConnections = connectionLimit();
  const std::size_t maxHeldBytes = s_uiHeldRequests * m_uiMaxRequestBytes;
  QUORVEL_DEBUG(wsLogger(), "Reading up to " << maxConnections << " requests at once");
  Connections connections;
  std::uint64_t nextConnection = 0;
  std::vector<pollfd> polled;
  // Out of descriptors with no connection to close: the listener waits
  // until a connection ends or the accept time-out passes.
  bool outOfDescriptors = false;
  while (!terminationRequested()) {
    // The accept time-out bounds how late a stop is seen; a deadline may
    // come sooner.
    Clock::time_point wake = Clock::now() + std::chrono::milliseconds(blockingTimeMs);
    polled.clear();
    polled.push_back({workers.wakeFd(), POLLIN, 0});
    // A negative descriptor is not polled: a client waiting in the backlog
    // would wake the loop at once, again and again, while no place can be
    // made for it. The end of a connection, or an answer that makes one
    // evictable, wakes the loop, and the listener is polled again.
    const bool full = connections.size() >= maxConnections && oldestEvictable(connections) == connections.end();
    polled.push_back({outOfDescriptors || full ? -1 : listener, POLLIN, 0});
    for (const auto& [id, connection] : connections) {
      polled.push_back({connection->fd(), connection->events(), 0});
      if (connection->events() != 0) wake = std::min(wake, connection->deadline());
    }
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(waitMs, 0)));
    ++m_uiPollWakeUps;
    if (ready < 0 && errno != EINTR) {
      QUORVEL_ERROR(wsLogger(), "Unexpected soap error: poll : " << std::strerror(errno));
      return false;
    }
    if (ready == 0) outOfDescriptors = false;
    const Clock::time_point now = Clock::now();
    std::size_t index = 2;
    for (const auto& [id, connection] : connections) {
      const short events = polled[index++].revents;
      if (connection->events() == 0 && (events & (POLLHUP | POLLERR)) != 0) connection->onHangUp();
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && (connection->events() & POLLIN) != 0) {
        connection->onReadable(now);
      }
      if ((events & (POLLOUT | POLLHUP | POLLERR)) != 0 && (connection->events() & POLLOUT) != 0) {
        connection->onWritable(now);
      }
    }
    evictOverMemory(connections, maxHeldBytes);
    if ((polled.front().revents & POLLIN) != 0) {
      for (OAMServiceWorkers::Answer& answer : workers.takeAnswers()) {
        const auto found = connections.find(answer.connection);
        if (found != connections.end()) found->second->answer(std::move(answer.text), now);
      }
    }
    if ((polled[1].revents & POLLIN) != 0 &&
        !acceptAll(listener, maxConnections, m_uiMaxRequestBytes, now, connections, nextConnection, outOfDescriptors)) {
      return false;
    }
    // Whole requests to the workers, in the order they came in.
    for (const auto& [id, connection] : connections) {
      if (connection->phase() != OAMServiceConnection::Phase::READY) continue;
      workers.submit({id, connection->request(), connection->body(), connection->peer()});
      connection->handOver();
    }
    const Clock::time_point later = Clock::now();
    for (auto at = connections.begin(); at != connections.end();) {
      OAMServiceConnection& connection = *at->second;
      if (connection.events() != 0 && later >= connection.deadline()) connection.expire();
      if (connection.phase() == OAMServiceConnection::Phase::DONE) {
        at = connections.erase(at);
        outOfDescriptors = false;
      } else {
        ++at;
      }
    }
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
