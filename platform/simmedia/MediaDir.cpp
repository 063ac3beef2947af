/*
 * Finds media files by bare name in the directory set by the environment and reads them whole into
 * memory. The name is checked before it is joined to the directory, and failures are thrown as
 * exceptions.
 */
#include "simmedia/MediaDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qsim {

bool isPlainMediaName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  // Two dots are refused anywhere, so "a..wav" fails as well.
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  // Leaves printable ASCII without the space; names with UTF-8 characters beyond ASCII are
  // refused.
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

std::string mediaPath(const std::string& name) {
  if (!isPlainMediaName(name)) throw std::invalid_argument("not a plain media file name: " + name);
  const char* dir = std::getenv("QUORVEL_SIM_MEDIA_DIR");
  if (dir == nullptr || *dir == '\0') throw std::invalid_argument("QUORVEL_SIM_MEDIA_DIR is not set");
  return std::string(dir) + "/" + name;
}

std::vector<uint8_t> readMediaFile(const std::string& name) {
  const std::string path = mediaPath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read media file " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qsim
