/*
 * Registers each object made by the default constructor with the ACE object manager for cleanup at
 * exit; copying registers nothing.
 */
#include <quorvel/AceCleanup>

#include <ace/Object_Manager.h>

namespace Quorvel {

AceCleanupNoT::AceCleanupNoT() { ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this)); }

AceCleanupNoT::AceCleanupNoT(const AceCleanupNoT&) : ACE_Cleanup() {}

}  // namespace Quorvel
