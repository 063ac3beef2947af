// libFuzzer target: the recorder's voice-device file loader on documents
// generated from the input: the root's name, then ranges whose attributes
// are present or not, numbers or not. The loader must accept exactly the
// documents of the right root with at least one range, each of whose
// attributes reads, and give back their values in order.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzerSupport.h"
#include "VoiceDeviceFile.h"

namespace {

using Quorvel::Fuzzing::check;

// An attribute's text from one input byte: absent, a number, or a text the
// signed-number reader must refuse.
struct AttributeText {
  bool present = false;
  bool number = false;
  int value = 0;
  std::string text;
};

AttributeText attributeText(uint8_t byte) {
  static const char* const refused[] = {"", "12a", "12 ", "x", "99999999999", "1.5", "--1"};
  AttributeText attribute;
  attribute.present = (byte & 0x80) == 0;
  if ((byte & 0x40) == 0) {
    // A blank before the number is no number to the reader.
    attribute.value = static_cast<int>(byte & 0x3F) - 8;
    attribute.number = (byte & 0x01) == 0;
    attribute.text = (attribute.number ? "" : " ") + std::to_string(attribute.value);
  } else {
    attribute.text = refused[(byte & 0x3F) % (sizeof refused / sizeof refused[0])];
  }
  return attribute;
}

void load(const std::string& document, bool& accepted, std::vector<Quorvel::VoiceDeviceRange>& ranges) {
  const int fd = memfd_create("voice-devices", MFD_CLOEXEC);
  check(fd >= 0);
  check(write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  static const Quorvel::Logger logger("quorvel.fuzz.tsrecorder");
  accepted = Quorvel::loadVoiceDeviceFile(path, logger, ranges);
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Quorvel::Fuzzing::quietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* const roots[] = {"voice_devices", "voice_device", "range"};
  const unsigned root = data[0] % 3;
  std::string document = std::string("<") + roots[root] + ">";
  static const char* const names[] = {"firstBoard", "firstDevice", "lastBoard", "lastDevice"};
  static const int defaults[] = {1, 1, 1, 4};
  std::vector<Quorvel::VoiceDeviceRange> expected;
  bool everyRangeReads = true;
  for (size_t at = 1; at + 5 <= size; at += 5) {
    // One byte for the element, four for its attributes.
    if ((data[at] & 0x03) == 0) {
      document += "<other firstBoard=\"1\" lastBoard=\"1\"/>";
      continue;
    }
    Quorvel::VoiceDeviceRange range;
    int32_t* fields[] = {&range.firstBoard, &range.firstDevice, &range.lastBoard, &range.lastDevice};
    document += "<range";
    for (int i = 0; i < 4; ++i) {
      const AttributeText attribute = attributeText(data[at + 1 + i]);
      if (attribute.present) document += std::string(" ") + names[i] + "=\"" + attribute.text + "\"";
      const bool required = i == 0 || i == 2;
      if (!attribute.present) {
        everyRangeReads = everyRangeReads && !required;
        *fields[i] = defaults[i];
      } else {
        everyRangeReads = everyRangeReads && attribute.number;
        *fields[i] = attribute.value;
      }
    }
    document += "/>";
    expected.push_back(range);
  }
  document += std::string("</") + roots[root] + ">";

  bool accepted = false;
  std::vector<Quorvel::VoiceDeviceRange> ranges;
  load(document, accepted, ranges);
  check(accepted == (root == 0 && everyRangeReads && !expected.empty()));
  if (!accepted) {
    check(ranges.empty());
    return 0;
  }
  check(ranges.size() == expected.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    check(ranges[i].firstBoard == expected[i].firstBoard && ranges[i].firstDevice == expected[i].firstDevice);
    check(ranges[i].lastBoard == expected[i].lastBoard && ranges[i].lastDevice == expected[i].lastDevice);
  }
  return 0;
}
