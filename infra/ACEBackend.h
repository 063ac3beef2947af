// The one per-process routing of ACE's log output into logging. Made by the
// first Logger, deleted by the ACE object manager at exit.
#pragma once

#include <ace/Cleanup.h>

namespace Quorvel {

class Log4cplusBackend;

class ACEBackend : public ACE_Cleanup {
public:
  static ACEBackend* getInstance();
  ~ACEBackend() override;

private:
  ACEBackend();
  Log4cplusBackend* m_pBackend;
};

}  // namespace Quorvel
