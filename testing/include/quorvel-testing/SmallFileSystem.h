// A tmpfs of a given size on a fresh folder, for the life of the object:
// a test fills it so that writes there fail for want of room, as on a full
// disk, and frees it again. Mounting needs the right to (root, or
// CAP_SYS_ADMIN); where it is not given, mounted() is false and reason()
// says why, for the test's skip message.
#pragma once

#include <cstddef>
#include <string>

#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

class SmallFileSystem {
public:
  explicit SmallFileSystem(std::size_t bytes);
  // Detaches the file system: files still open there do not hold it up.
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return m_bMounted; }
  const std::string& reason() const { return m_strReason; }
  const std::string& path() const { return m_folder.path(); }
  std::string file(const std::string& name) const { return m_folder.file(name); }

  // Writes a filler file until the file system has no room left.
  void fill();
  // Removes the filler: the room comes back.
  void free();

private:
  TempDir m_folder;
  bool m_bMounted = false;
  std::string m_strReason;
};

}  // namespace Quorvel::Testing
