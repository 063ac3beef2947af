// ACE message back end that hands every ACE log record to "quorvel.ace".
#pragma once

#include <ace/Log_Msg_Backend.h>

namespace Quorvel {

class Log4cplusBackend : public ACE_Log_Msg_Backend {
public:
  int open(const ACE_TCHAR* loggerKey) override;
  int reset() override;
  int close() override;
  ssize_t log(ACE_Log_Record& record) override;
};

}  // namespace Quorvel
