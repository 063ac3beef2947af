/*
 * Forms a relative folder path from local time: year, month as number and name (such as 03March),
 * day and hour.
 */
#include <quorvel/DateTimeDirectory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(dateTimeDirectoryLogger, "quorvel.infra.DateTimeDirectory")

namespace Quorvel {

void DateTimeDirectory::formName(std::string& out) { formName(out, std::time(nullptr)); }

void DateTimeDirectory::formName(std::string& out, std::time_t now) {
  std::tm local {};
  ::localtime_r(&now, &local);
  const unsigned uiMaxTries = 5;
  unsigned uiNumTries = 0;
  // strftime returns 0 when the buffer is too small, so the room doubles on each try: from 256 up
  // to 4096 at the fifth.
  std::size_t room = std::max<std::size_t>(out.capacity(), 256);
  for (; uiNumTries < uiMaxTries; ++uiNumTries, room *= 2) {
    out.resize(room);
    const std::size_t length = std::strftime(out.data(), room, "%Y/%m%B/%d/%H", &local);
    if (length != 0) {
      out.resize(length);
      return;
    }
  }
  out.clear();
  QUORVEL_ASSERT_LOG(uiNumTries < uiMaxTries, dateTimeDirectoryLogger());
}

}  // namespace Quorvel
