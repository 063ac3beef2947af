/*
 * Prints the message with the resolver's status as text, and throws through KvException::sThrow so
 * that catch sites get the usual counted handle.
 */
#include "KvGhbnError.h"

#include "KvOutputStream.h"

KvGhbnError::KvGhbnError(const char* message, Quorvel::Hostent::GetHostByNameStatus status)
    : KvSocketError(message, 0), m_Status(status) {}

void KvGhbnError::display(KvOutputStream& stream) const {
  stream << ": " << getMessageText() << " (" << Quorvel::Hostent::getGetHostByNameStatusString(m_Status) << ")";
}

void KvGhbnError::sThrow(const char* message, Quorvel::Hostent::GetHostByNameStatus status) {
  KvException::sThrow(new KvGhbnError(message, status));
}
