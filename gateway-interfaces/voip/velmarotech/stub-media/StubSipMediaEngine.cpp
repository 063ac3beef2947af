// A software SIP-side media engine that stands in until a real one exists:
// every endpoint binds an even UDP port on 127.0.0.1 and offers G.711
// (payload types 0 and 8, 20 ms) with RFC 2833 events on type 101; it
// answers configure, start and stop at once, on the media engine task. It
// carries no RTP. Built twice: QUORVEL_STUB_TONE_PLAYER 1 makes the engine
// also a tone-player factory (which has no players).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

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
  EvenUdpPort() {
    // The kernel hands out odd and even ports alike: a few tries find an even one.
    for (int attempt = 0; attempt < 64 && m_fd < 0; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) % 2 == 0) {
        m_fd = fd;
        m_port = ntohs(address.sin_port);
      } else {
        ::close(fd);
      }
    }
  }
  ~EvenUdpPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  EvenUdpPort(const EvenUdpPort&) = delete;
  EvenUdpPort& operator=(const EvenUdpPort&) = delete;

  bool bound() const { return m_fd >= 0; }
  int port() const { return m_port; }

private:
  int m_fd = -1;
  int m_port = 0;
};

class StubSipEndpoint : public MediaEngineEndpoint<CTBusPeerData>, public MediaEngineEndpointImpl {
public:
  StubSipEndpoint(MediaEndpointSpec* spec, const char* id, MediaEngineEndpointCallback* callback)
      : MediaEngineEndpointImpl(spec, id), m_pCallback(callback) {}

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
    return new StubSipEndpoint(spec, id, callback);
  }

#if QUORVEL_STUB_TONE_PLAYER
  CTBusTonePlayer* getCTBusTonePlayer(const char*, const Object&) override { return nullptr; }
  const char* getTonePlayerProviderName() override { return "Stub SIP Media"; }
#endif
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
