/*
 * Loads tone files from a configured directory into memory and serves them by number and encoding.
 * The file name decides both: initialize matches it, takes the number and the law letter from it,
 * and loadFile stores the content in the u-law or the a-law table. getToneBuffer then looks only
 * in these tables and never reads a file, so initialize has to run first. One bad file makes
 * initialize return false, but the other tones are still loaded and remain available.
 */
#include <quorvel/MediaToneBankImpl>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <regexx/Regexx.h>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {
namespace {

constexpr const char* s_szToneDirectoryParam = "quorvel.media.audioToneDirectory";
// The whole name; the extension in any case, as tone files are often named.
constexpr const char* s_szToneFileExpression = "^[Tt][Oo][Nn][Ee]_([0-9]*)_([UuAa])[Ll][Aa][Ww].[Rr][Aa][Ww]$";

// The run of digits as a tone number; an empty run is 0. False when it
// does not fit 32 bits.
bool toneNumber(const std::string& digits, std::uint32_t& number) {
  // The file name pattern allows no digits at all, so "tone__ulaw.raw" is tone 0.
  if (digits.empty()) {
    number = 0;
    return true;
  }
  // Cleared first because strtoull sets errno on overflow but does not reset it on success. The
  // second test catches numbers that fit the wider type only, such as 4294967296.
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE || value > UINT32_MAX) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

// Closes the directory however the listing ends.
struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

MediaToneBankImpl::MediaToneBankImpl()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(std::string("quorvel.media.MediaToneBankImpl"))) {
  const TraceScope trace(getLogger(), "MediaToneBankImpl::MediaToneBankImpl");
}

bool MediaToneBankImpl::initialize(const TSHandle<ROConfiguration>& config) {
  QUORVEL_TRACE(getLogger(), "MediaToneBankImpl::initialize()");
  if (config.isNull()) {
    QUORVEL_ERROR(getLogger(), "Invalid configuration.");
    return false;
  }
  std::string directory;
  if (!config->getStringParameter(s_szToneDirectoryParam, directory)) {
    QUORVEL_ERROR(getLogger(), "Cannot find path for the media tone in the configuration. Ensure that "
                                   << s_szToneDirectoryParam << " property is set");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Tone directory path = " << directory);
  const std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.c_str()));
  if (!listing) {
    QUORVEL_ERROR(getLogger(), "Invalid tone file directory: " << directory << " Ensure that "
                                                               << s_szToneDirectoryParam << " property is set");
    return false;
  }
  unsigned numToneFiles = 0;
  bool allLoaded = true;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    QUORVEL_DEBUG(getLogger(), "Directory entry found = " << name);
    regexx::Regexx match;
    // Other names are passed over without an error. "tone_12_ulaw.raw" matches with the captures
    // "12" and "u", and becomes tone 12 in the u-law table.
    if (match.exec(name, s_szToneFileExpression) == 0 || match.matches().front().atoms.size() != 2) continue;
    const std::vector<std::string>& captures = match.matches().front().atoms;
    const std::string path = directory + "/" + name;
    std::uint32_t number = 0;
    if (!toneNumber(captures[0], number)) {
      QUORVEL_ERROR(getLogger(), "Invalid tone file name: " << path);
      // The bad name spoils the result but not the loop, so that the remaining files still load.
      allLoaded = false;
      continue;
    }
    ++numToneFiles;
    // The expression lets only one of "uUaA" through.
    const bool ulaw = captures[1] == "u" || captures[1] == "U";
    QUORVEL_DEBUG(getLogger(), "File for Tone " << number << (ulaw ? " encoded in u-law was found"
                                                                   : " encoded in a-law was found"));
    // loadFile stands on the left of && so that it runs even after an earlier failure; the other
    // way round, one bad file would keep all later ones from loading.
    allLoaded = loadFile(path.c_str(), number, ulaw ? Media::Format::pcmu : Media::Format::pcma) && allLoaded;
  }
  QUORVEL_DEBUG(getLogger(), "End of directory");
  // A directory without a usable tone name is a failure of its own, as allLoaded is still true
  // when nothing was tried.
  if (numToneFiles == 0) {
    QUORVEL_ERROR(getLogger(), "Can't find any media tone files in directory: " << directory);
    return false;
  }
  return allLoaded;
}

bool MediaToneBankImpl::loadFile(const char* path, std::uint32_t number, Media::Format::Type format) {
  const TraceScope trace(getLogger(), "MediaToneBankImpl::loadFile");
  struct stat status {};
  std::ifstream file;
  // A folder or a device named like a tone file is no tone.
  if (stat(path, &status) == 0 && S_ISREG(status.st_mode)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    QUORVEL_ERROR(getLogger(), "Error opening file " << path);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Loading file in memory: " << path);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  // tellg gives -1 on failure. The limit is checked before the size is narrowed to 32 bits and
  // memory is allocated for it.
  if (size < 0 || size > static_cast<std::streamoff>(s_uiMaxToneFileSize)) {
    QUORVEL_ERROR(getLogger(), "Tone file too large or unreadable: " << path);
    return false;
  }
  ToneBufferPtr buffer(new ToneBuffer);
  buffer->m_uiSize = static_cast<std::uint32_t>(size);
  buffer->m_pData = std::make_unique<unsigned char[]>(buffer->m_uiSize);
  file.read(reinterpret_cast<char*>(buffer->m_pData.get()), size);
  // A file that yields fewer bytes than measured is not stored. An empty file passes, 0 being
  // equal to 0, and becomes a tone of size 0.
  if (file.gcount() != size) {
    QUORVEL_ERROR(getLogger(), "Error reading file " << path);
    return false;
  }
  ToneTable* table = nullptr;
  const char* tableName = nullptr;
  switch (format) {
    case Media::Format::pcmu: table = &m_ulawTable; tableName = " has been read and inserted into u-law table."; break;
    case Media::Format::pcma: table = &m_alawTable; tableName = " has been read and inserted into a-law table."; break;
    default: return false;
  }
  // emplace does not replace an entry. "tone_1_ulaw.raw" and "tone_01_ulaw.raw" are both tone 1,
  // so whichever is read second is reported and fails, and the first stays.
  if (!table->emplace(number, buffer).second) {
    Assertion::report("insertionResult.second", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_TRACE(getLogger(), path << tableName);
  return true;
}

MediaToneBankImpl::ToneBufferPtr MediaToneBankImpl::getToneBuffer(std::uint32_t number,
                                                                  Media::Format::Type format) const {
  QUORVEL_TRACE(getLogger(), "MediaToneBankImpl::getToneBuffer()");
  const ToneTable* table = nullptr;
  const char* unknown = nullptr;
  switch (format) {
    case Media::Format::pcmu: table = &m_ulawTable; unknown = "Requesting unknown u-law tone "; break;
    case Media::Format::pcma: table = &m_alawTable; unknown = "Requesting unknown a-law tone "; break;
    // An unsupported format and an unknown number both give an empty pointer; only the log tells
    // them apart.
    default:
      QUORVEL_ERROR(getLogger(), "Requesting tone " << number << " in unknown format " << static_cast<int>(format));
      return ToneBufferPtr();
  }
  const auto found = table->find(number);
  // The result points to the stored buffer itself; the tone data is not copied.
  if (found != table->end()) return found->second;
  QUORVEL_ERROR(getLogger(), unknown << number);
  return ToneBufferPtr();
}

}  // namespace Quorvel
