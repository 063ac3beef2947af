/*
 * Translates between media format types and their names, and sets up a format from its type. Names
 * are compared without regard to case, and a list of them may be separated by commas, white space
 * or both.
 */
#include <quorvel/MediaFormat>

#include <strings.h>

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/EnumNames>
#include <quorvel/OS>

namespace Quorvel::Media {

QUORVEL_FILE_LOGGER(formatLogger, "quorvel.media.format")

namespace {

struct FormatName {
  const char* name;
  Format::Type type;
};

// The accepted names: G.726 has none.
constexpr FormatName formatNames[] = {{"pcmu", Format::pcmu}, {"ulaw", Format::pcmu}, {"pcma", Format::pcma},
                                      {"alaw", Format::pcma}, {"G721", Format::G721}, {"G722", Format::G722},
                                      {"G723", Format::G723}, {"G729", Format::G729}, {"gsm", Format::gsm}};

}  // namespace

void Format::initFrom(Type type) {
  m_type = type;
  if (type == pcmu || type == pcma) {
    m_uiSamplingRate = 8000;
    // The cast makes a negative type a very large number, so one comparison catches values below
    // and above the range. Such a type is logged but has already been stored.
    m_uiNumChannels = 1;
  } else if (static_cast<unsigned>(type) > static_cast<unsigned>(gsm)) {
    QUORVEL_ERROR(formatLogger(), "invalid media format type : " << static_cast<int>(type));
  }
}

const char* Format::getTypeString(Type type) {
  switch (type) {
    QUORVEL_ENUM_NAME_CASE(pcmu)
    QUORVEL_ENUM_NAME_CASE(pcma)
    QUORVEL_ENUM_NAME_CASE(G721)
    QUORVEL_ENUM_NAME_CASE(G722)
    QUORVEL_ENUM_NAME_CASE(G723)
    QUORVEL_ENUM_NAME_CASE(G726)
    QUORVEL_ENUM_NAME_CASE(G729)
    QUORVEL_ENUM_NAME_CASE(gsm)
  }
  return "MediaFormat_???";
}

Fallible<Format::Type> Format::parseTypeString(const char* in_szType) {
  if (in_szType == nullptr) return {};
  for (const FormatName& candidate : formatNames) {
    if (::strcasecmp(in_szType, candidate.name) == 0) return candidate.type;
  }
  return {};
}

// Appends to io_types. For "pcmu, G729" the comma completes pcmu, the space finds an empty token
// and is skipped, and the terminator completes G729. An unknown name ends the parse with false,
// and the types before it stay appended.
bool Format::parseTypeListString(const char* in_szTypeList, std::vector<Type>& io_types) {
  QUORVEL_ASSERT_LOG(in_szTypeList != 0, formatLogger());
  if (in_szTypeList == nullptr) return false;
  const std::size_t sizeBefore = io_types.size();
  std::string token;
  for (const char* p = in_szTypeList;; ++p) {
    const bool end = *p == '\0';
    if (!end && !OS::isspace(*p) && *p != ',') {
      token += *p;
      continue;
    }
    if (!token.empty()) {
      const Fallible<Type> type = parseTypeString(token.c_str());
      if (type.failed()) return false;
      io_types.push_back(type.getValue());
      token.clear();
    }
    if (end) break;
  }
  // A list of separators alone fails, even if io_types had entries before.
  return io_types.size() > sizeBefore;
}

bool Format::parseTypeListString(const char* in_szTypeList, std::vector<Format>& io_formats) {
  // Parsing into a local list leaves io_formats untouched on failure; on success it is resized to
  // the list, not appended to.
  std::vector<Type> types;
  if (!parseTypeListString(in_szTypeList, types)) return false;
  io_formats.resize(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) io_formats[i].initFrom(types[i]);
  return true;
}

}  // namespace Quorvel::Media
