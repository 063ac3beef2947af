// A fresh folder for one test's files, removed with everything in it when
// the object goes. The child process of the test (runInChild) works in the
// same folders: there the test's TempDirs, made in the same order, take the
// parent's paths and leave their removal to the parent.
#pragma once

#include <map>
#include <string>

namespace Quorvel::Testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_strPath; }
  // The path of `name` inside the folder.
  std::string file(const std::string& name) const { return m_strPath + "/" + name; }

  // The folders alive in this process as the variables that hand them to a
  // child process; every child started here gets them.
  static std::map<std::string, std::string> liveFolders();

private:
  std::string m_strVariable;   // hands the path to the test's child process
  std::string m_strPath;
  bool m_bOwned = true;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace Quorvel::Testing
