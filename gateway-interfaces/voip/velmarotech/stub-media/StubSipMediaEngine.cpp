// A software SIP-side media engine that stands in until a real one exists:
// every endpoint binds an even UDP port on 127.0.0.1 (ports of ended
// endpoints are kept for the next ones while calls go on) and offers G.711
// (payload types 0 and 8, 20 ms) with RFC 2833 events on type 101; it
// answers configure, start and stop at once, on the media engine task. It
// carries no RTP. Built twice: QUORVEL_STUB_TONE_PLAYER 1 makes the engine
// also a tone-player factory (which has no players).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <quorvel/CTBusPeerData>
#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineImpl>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

#ifndef QUORVEL_STUB_TONE_PLAYER
#error QUORVEL_STUB_TONE_PLAYER must be 0 or 1
#endif

namespace {

using namespace Quorvel;

// A UDP socket on 127.0.0.1 at an even port the kernel chose; -1 when none
// could be had.
class EvenUdpPort {
public:
  EvenUdpPort() = default;
  EvenUdpPort(EvenUdpPort&& other) noexcept
      : m_fd(std::exchange(other.m_fd, -1)), m_port(std::exchange(other.m_port, 0)) {}
  EvenUdpPort& operator=(EvenUdpPort&& other) noexcept {
    if (this != &other) {
      close();
      m_fd = std::exchange(other.m_fd, -1);
      m_port = std::exchange(other.m_port, 0);
    }
    return *this;
  }
  ~EvenUdpPort() { close(); }

  static EvenUdpPort bindNew() {
    EvenUdpPort port;
    // The kernel hands out odd and even ports alike: a few tries find an even one.
    for (int attempt = 0; attempt < 64 && port.m_fd < 0; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) % 2 == 0) {
        port.m_fd = fd;
        port.m_port = ntohs(address.sin_port);
      } else {
        ::close(fd);
      }
    }
    return port;
  }

  bool bound() const { return m_fd >= 0; }
  int port() const { return m_port; }

private:
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  int m_fd = -1;
  int m_port = 0;
};

// The ports of ended endpoints, kept bound for the next ones while calls
// go on, as a media engine keeps its port range: binding a new even port
// costs the media engine's thread several system calls. No more ports wait
// than endpoints hold one, so that the ports go back to the system as the
// calls end: once the last one has, the engine holds none.
class PortPool {
public:
  EvenUdpPort take() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      ++m_uiInUse;
      if (!m_spares.empty()) {
        EvenUdpPort port = std::move(m_spares.back());
        m_spares.pop_back();
        return port;
      }
    }
    return EvenUdpPort::bindNew();
  }
  // Every port taken comes back here, bound or not; the ports closed go
  // outside the lock.
  void giveBack(EvenUdpPort port) {
    std::vector<EvenUdpPort> closed;
    const std::lock_guard<std::mutex> lock(m_mutex);
    --m_uiInUse;
    if (port.bound() && m_spares.size() < m_uiInUse) m_spares.push_back(std::move(port));
    while (m_spares.size() > m_uiInUse) {
      closed.push_back(std::move(m_spares.back()));
      m_spares.pop_back();
    }
  }

private:
  std::mutex m_mutex;
  std::size_t m_uiInUse = 0;
  std::vector<EvenUdpPort> m_spares;
};

class StubSipEndpoint : public MediaEngineEndpoint<CTBusPeerData>, public MediaEngineEndpointImpl {
public:
  StubSipEndpoint(MediaEndpointSpec* spec, const char* id, MediaEngineEndpointCallback* callback,
                  std::shared_ptr<PortPool> ports)
      : MediaEngineEndpointImpl(spec, id), m_pCallback(callback), m_ports(std::move(ports)), m_port(m_ports->take()) {}
  ~StubSipEndpoint() override { m_ports->giveBack(std::move(m_port)); }

  using MediaEngineEndpointNoT::configure;
  using MediaEngineEndpointNoT::start;

  bool getCapacity(Direction direction) override {
    if (!m_port.bound()) return m_pCallback->getCapacityFailure(direction);
    auto* capacity = new MediaEndpointCapacity;
    (*capacity)["IPv4 Address"] = {ParameterValue("127.0.0.1")};
    (*capacity)["UDP Port"] = {ParameterValue(m_port.port())};
    (*capacity)["Payload type"] = {ParameterValue(0), ParameterValue(8)};
    (*capacity)["Payload size"] = {ParameterValue(20)};
    (*capacity)["Rfc 2833 support"] = {ParameterValue(true)};
    (*capacity)["Rfc 2833 payload type"] = {ParameterValue(101)};
    return m_pCallback->setCapacity(direction, capacity);
  }
  bool configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) override {
    delete config;
    return m_pCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool start(Direction direction, const MediaCallData&) override {
    return m_pCallback->startStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool stop(Direction direction) override {
    return m_pCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool sendPeerData(Direction, const CTBusPeerData&) override { return true; }

private:
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
  std::shared_ptr<PortPool> m_ports;
  EvenUdpPort m_port;
};

class StubSipMediaEngine : public MediaEngineImpl<CTBusPeerData>
#if QUORVEL_STUB_TONE_PLAYER
    ,
                           public CTBusTonePlayerFactory
#endif
{
public:
  explicit StubSipMediaEngine(const TSHandle<ROConfiguration>& config) : MediaEngineImpl<CTBusPeerData>(config) {}

  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* id) override {
    return new StubSipEndpoint(spec, id, callback, m_ports);
  }

#if QUORVEL_STUB_TONE_PLAYER
  CTBusTonePlayer* getCTBusTonePlayer(const char*, const Object&) override { return nullptr; }
  const char* getTonePlayerProviderName() override { return "Stub SIP Media"; }
#endif

private:
  // Shared with the endpoints, which may outlive the engine.
  const std::shared_ptr<PortPool> m_ports = std::make_shared<PortPool>();
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(MediaEngine** out,
                                                                          const TSHandle<ROConfiguration>& config) {
  auto* engine = new StubSipMediaEngine(config);
  if (!engine->configure(config)) {
    delete engine;
    return -1;
  }
  *out = engine;
  return 0;
}
