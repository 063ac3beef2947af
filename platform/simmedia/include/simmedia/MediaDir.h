// Media files of the simulation live in one folder, QUORVEL_SIM_MEDIA_DIR;
// they are named by plain names, never by paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qsim {

// Not empty, no "/", no "..", no leading dot, printable characters only.
bool isPlainMediaName(const std::string& name);

// The file's path in the media folder; throws std::invalid_argument for a
// name that is not plain or when no folder is set.
std::string mediaPath(const std::string& name);

// The bytes of a media file; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> readMediaFile(const std::string& name);

}  // namespace qsim
