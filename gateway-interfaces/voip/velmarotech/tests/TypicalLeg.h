// The configuration and media endpoint capacity of a typical SIP leg, for
// the tests, the fuzzer and the benchmark.
#pragma once

#include <memory>

#include <quorvel/MediaEndpointCapacity>
#include <quorvel/TrieConfiguration>

namespace Quorvel::Testing {

// The encodings ("pcmu G729 pcma" unless told; null: not set) and packet size.
inline std::unique_ptr<TrieConfiguration> legConfig(const char* encodings = "pcmu G729 pcma",
                                                    const ParameterValue& packetSize = ParameterValue(20)) {
  auto config = std::make_unique<TrieConfiguration>();
  if (encodings != nullptr) config->setStringParameter("quorvel.rtp.encodingList", encodings);
  config->setParameter("quorvel.media.rtp.packetSizeMs", packetSize);
  return config;
}

// 127.0.0.1:4000, payload types 8 0, sizes 20 30, telephone-event 101.
inline MediaEndpointCapacity endpointCapacity() {
  MediaEndpointCapacity capacity;
  capacity["IPv4 Address"] = {ParameterValue("127.0.0.1")};
  capacity["UDP Port"] = {ParameterValue(4000)};
  capacity["Payload type"] = {ParameterValue(8), ParameterValue(0)};
  capacity["Payload size"] = {ParameterValue(20), ParameterValue(30)};
  capacity["Rfc 2833 support"] = {ParameterValue(true)};
  capacity["Rfc 2833 payload type"] = {ParameterValue(101)};
  return capacity;
}

}  // namespace Quorvel::Testing
