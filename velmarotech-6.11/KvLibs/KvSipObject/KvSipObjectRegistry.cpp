// The library's one initialiser: registers its header, message and URI
// classes while it loads. The registries are made on first use, so the
// order in which libraries and source files initialise does not matter.
#include "KvSipURL.h"
#include "KvTelURL.h"

namespace {

KvURI* makeSipURL() { return new KvSipURL(); }
KvURI* makeTelURL() { return new KvTelURL(); }

bool registerKvSipObjectClasses() {
  KvURI::sAddConstructor(KvSipURL::sToken, &makeSipURL);
  KvURI::sAddConstructor(KvTelURL::sToken, &makeTelURL);
  return true;
}

[[maybe_unused]] const bool fs_bRegistered = registerKvSipObjectClasses();

}  // namespace
