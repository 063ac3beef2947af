// libFuzzer target: the media format list parser, against a small
// reference tokenizer. Both append to what the vector held; the formats
// form leaves its vector untouched when the list is refused.
#include <quorvel/MediaFormat>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzerSupport.h"

using namespace Quorvel;
using Quorvel::Fuzzing::check;
using Type = Media::Format::Type;

namespace {

// Splits at whitespace and commas, so a run of separators, or one at either end, gives no empty
// token. Types read before a refused token stay in io_types, and the caller compares them too. A
// text without tokens is refused.
bool referenceParse(const std::string& text, std::vector<Type>& io_types) {
  const char* const separators = " \t\n\v\f\r,";
  std::size_t appended = 0;
  for (std::size_t start = text.find_first_not_of(separators); start != std::string::npos;
       start = text.find_first_not_of(separators, start)) {
    // The last token has no separator after it, so npos is cut down to the text's size; the next
    // search then starts at the end and stops the loop.
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    const Fallible<Type> type = Media::Format::parseTypeString(text.substr(start, end - start).c_str());
    if (type.failed()) return false;
    io_types.push_back(type.getValue());
    ++appended;
    start = end;
  }
  return appended != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The parser takes a C string and would stop at a NUL, while the reference reads on.
  if (text.find('\0') != std::string::npos) return 0;

  // One type is there beforehand, so that a parser that cleared the vector would be caught.
  std::vector<Type> types = {Media::Format::gsm};
  std::vector<Type> expected = types;
  const bool parsed = Media::Format::parseTypeListString(text.c_str(), types);
  check(parsed == referenceParse(text, expected));
  check(types == expected);

  std::vector<Media::Format> formats(2, Media::Format(Media::Format::G722, 16000, 2));
  check(Media::Format::parseTypeListString(text.c_str(), formats) == parsed);
  // On success the two initial formats must be gone: three accepted names make types 4 long, with
  // gsm in front, and formats 3.
  check(formats.size() == (parsed ? types.size() - 1 : 2));
  for (std::size_t i = 0; parsed && i < formats.size(); ++i) check(formats[i].getType() == types[i + 1]);
  return 0;
}
