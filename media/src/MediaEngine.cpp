#include <quorvel/MediaEngine>

#include <quorvel/UUID>

namespace Quorvel {

MediaEndpoint* MediaEngine::getEndpointNoId(MediaEndpointCallback* callback, const char* name, MediaEndpointSpec* spec) {
  std::string id;
  generateEptId(id);
  // getEndpoint copies the identifier: the string ends with this call.
  return getEndpoint(callback, name, id.c_str(), spec);
}

void MediaEngine::generateEptId(std::string& out_id) { UUID().convertTo(out_id); }

}  // namespace Quorvel
