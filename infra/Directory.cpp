/*
 * Creates directories, with missing parents if asked, and treats one that already exists as
 * success. Parents are made by recursion, outermost first, with the same mode.
 */
#include <quorvel/Directory>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/BoostRegex>
#include <quorvel/OS>

QUORVEL_FILE_LOGGER(directoryLogger, "quorvel.infra.Directory")

namespace Quorvel {

bool Directory::make(const char* path, mode_t mode, bool withParents) {
  if (::mkdir(path, mode) == 0) return true;
  const int error = errno;
  // An existing directory may be reported as a permission error, so stat decides.
  if (error == EPERM || error == EACCES || error == EEXIST) {
    struct stat info {};
    if (::stat(path, &info) != 0) {
      QUORVEL_ERROR(directoryLogger(), path << ' ' << OS::strerror(errno));
      return false;
    }
    return S_ISDIR(info.st_mode);
  }
  if (!withParents) return false;

  static const BoostRegex lastComponent("/+[^/]+/?$");
  const std::string parent = boost::regex_replace(std::string(path), lastComponent, "");
  // "/a/b/" gives "/a"; a lone "a" stays unchanged and "/a" becomes empty, which ends the
  // recursion.
  if (parent == path || parent.empty()) return false;
  if (!make(parent.c_str(), mode, true)) return false;
  return ::mkdir(path, mode) == 0;
}

bool Directory::makeFromFullFilePath(const char* filePath, mode_t mode) {
  const std::string path(filePath);
  const auto separator = path.find_last_of("/\\");
  // A bare file name needs no directory made.
  if (separator == std::string::npos) return true;
  return make(path.substr(0, separator).c_str(), mode, true);
}

}  // namespace Quorvel
