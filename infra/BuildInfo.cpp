/*
 * Collects the version control details and the list of stamped tools into one object, built once
 * and then shared read-only. makeBuildInfo copies the BuildStamp table, getInstance keeps the
 * result, and write prints one summary line followed by a line for each tool.
 */
#include <quorvel/BuildInfo>

#include <quorvel/VersionControl>

#include "BuildStamp.h"

namespace Quorvel {
namespace {

BuildInfo makeBuildInfo() {
  std::vector<BuildInfo::ToolInfo> tools;
  for (std::size_t i = 0; i < BuildStamp::numTools; ++i) {
    const BuildStamp::Tool& tool = BuildStamp::tools[i];
    tools.emplace_back(tool.fileName, tool.description, tool.version);
  }
  return BuildInfo(VersionControl::getRevision(), VersionControl::getBranchName(), VersionControl::getBuildTime(),
                   tools);
}

[[maybe_unused]] const BuildInfo& s_buildInfoAtLoad = BuildInfo::getInstance();

}  // namespace

std::ostream& BuildInfo::ToolInfo::write(std::ostream& os) const {
  os << "Tool " << m_strFileName << ", Version ";
  return m_version.write(os);
}

const BuildInfo& BuildInfo::getInstance() {
  // Built by the first caller; C++ makes other threads wait until this initialisation is done.
  static const BuildInfo instance = makeBuildInfo();
  return instance;
}

std::ostream& BuildInfo::write(std::ostream& os) const {
  os << "Branch " << m_strBranch << ", Revision " << m_strRevision << ", Build time " << m_strBuildTime;
  for (const ToolInfo& tool : m_tools) tool.write(os << '\n');
  return os;
}

}  // namespace Quorvel
