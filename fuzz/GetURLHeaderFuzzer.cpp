// libFuzzer target: the header callback of the URL fetcher, which sees
// every response header line a server sends. It must take every byte, and
// keep only what its patterns allow: a Last-Modified value on one line, an
// ETag in double quotes, however the line is cut into elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CurlCallbacks.h"
#include "FuzzerSupport.h"
#include "GetURLReactorTask.h"

using namespace Quorvel;
using Quorvel::Fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzzing::quietLogging();
  // A copy the size of the input: the callback must read no further.
  std::vector<char> line(data, data + size);
  GetURLReactorTask::CacheData target;
  check(curlHeaderCallback(line.data(), 1, size, &target) == size);
  check(target.m_strLastModified.find('\n') == std::string::npos);
  check(target.m_strETag.empty() || (target.m_strETag.size() >= 2 && target.m_strETag.front() == '"' &&
                                     target.m_strETag.back() == '"'));
  return 0;
}
