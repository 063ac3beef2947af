/*
 * Counts the library's users under a mutex, so that the look-up workers stop at the last close.
 */
#include "net/NetLibrary.h"

#include <mutex>

#include "net/GetHostByNameServer.h"

namespace Net {

namespace {
std::mutex g_usersMutex;
unsigned g_users = 0;
}  // namespace

bool initializeLibrary() {
  std::lock_guard<std::mutex> guard(g_usersMutex);
  ++g_users;
  return true;
}

void closeLibrary() {
  std::lock_guard<std::mutex> guard(g_usersMutex);
  // A close without an open returns here instead of wrapping the unsigned count below zero.
  if (g_users == 0 || --g_users != 0) return;
  Quorvel::GetHostByNameServer::getInstance().stop();
}

}  // namespace Net
