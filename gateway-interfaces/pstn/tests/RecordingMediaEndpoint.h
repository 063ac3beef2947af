// A media endpoint that records the operations asked of it, accepts or
// refuses them as the test says, and tells when it is destroyed.
#pragma once

#include <string>
#include <vector>

#include <quorvel/MediaEndpoint>

namespace Quorvel::Testing {

class RecordingMediaEndpoint : public MediaEndpoint {
public:
  explicit RecordingMediaEndpoint(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
  ~RecordingMediaEndpoint() override {
    if (m_pDestroyed != nullptr) *m_pDestroyed = true;
  }

  const char* getEptId() const override { return "ept-1"; }
  bool getCapacity(Direction) override { return true; }
  bool configure(Direction direction, MediaEndpointConfig*) override { return record("configure", direction); }
  bool start(Direction direction) override { return record("start", direction); }
  bool stop(Direction direction) override { return record("stop", direction); }

  // "configure(RXTX_DIRECTION)" and the like, in order.
  std::vector<std::string> calls;
  // The operation that is refused ("configure", "start" or "stop").
  std::string refuse;

private:
  bool record(const char* operation, Direction direction) {
    calls.push_back(std::string(operation) + "(" + getDirectionString(direction) + ")");
    return refuse != operation;
  }

  bool* m_pDestroyed;
};

}  // namespace Quorvel::Testing
