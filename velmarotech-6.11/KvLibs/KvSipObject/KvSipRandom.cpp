#include "KvSipRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "KvSystemError.h"

uint32_t kvSipRandom32() {
  uint32_t value = 0;
  ssize_t got = 0;
  do {
    got = ::getrandom(&value, sizeof value, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof value)) KvSystemError::sThrow("getrandom", 0);
  return value;
}
