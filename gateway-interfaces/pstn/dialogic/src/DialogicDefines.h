// The names of the board software's integer constants, so that routing rules
// can write GCADDRPLAN_ISDN or GCSET_CHAN_CAPABILITY where the make-call
// block expects a number. One table per process, built when the plug-in
// loads and only read afterwards; a name matches exactly, case included.
#pragma once

#include <quorvel/TrieConfiguration>

namespace Quorvel {

class DialogicDefines : public TrieConfiguration {
public:
  static DialogicDefines& getInstance();

  DialogicDefines(const DialogicDefines&) = delete;
  DialogicDefines& operator=(const DialogicDefines&) = delete;

private:
  DialogicDefines();

  // Offers one constant; only integers are kept.
  void addDefine(const char* name, long value);
  void addDefine(const char* name, const char* value);
  // "<name>=<value>": stored when the value reads as an integer.
  bool addDefineFromText(const char* text);
};

}  // namespace Quorvel
