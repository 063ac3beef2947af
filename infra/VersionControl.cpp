/*
 * Hands out the revision, branch name and build time from BuildStamp as C strings.
 */
#include <quorvel/VersionControl>

#include "BuildStamp.h"

namespace Quorvel::VersionControl {

const char* getRevision() { return BuildStamp::revision; }
const char* getBranchName() { return BuildStamp::branch; }
const char* getBuildTime() { return BuildStamp::buildTime; }

}  // namespace Quorvel::VersionControl
