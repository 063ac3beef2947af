#include <quorvel/MediaIDGenerator>

#include <mutex>

namespace Quorvel {
namespace {

std::mutex s_mutex;
long s_lNextID = 0;

}  // namespace

const char* MediaIDGenerator::getCallInfoKey() { return "internal.mediaStreamId"; }

long MediaIDGenerator::getID() {
  const std::lock_guard<std::mutex> lock(s_mutex);
  return s_lNextID++;
}

}  // namespace Quorvel
