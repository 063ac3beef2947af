// A failed host-name look-up, with the resolver's status.
#pragma once

#include <net/Hostent.h>

#include "KvSocketError.h"

// Caught as a KvException handle like the rest; a catch site must down-cast the held object to
// reach getStatus, while display works through the base.
class KvGhbnError : public KvSocketError {
public:
  KvGhbnError(const char* message, Quorvel::Hostent::GetHostByNameStatus status);

  void display(KvOutputStream& stream) const override;
  Quorvel::Hostent::GetHostByNameStatus getStatus() const { return m_Status; }

  [[noreturn]] static void sThrow(const char* message, Quorvel::Hostent::GetHostByNameStatus status);

private:
  Quorvel::Hostent::GetHostByNameStatus m_Status;
};
