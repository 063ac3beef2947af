/*
 * Adds the letter "e" and the checks for a missing id to the shared contact model, which does the
 * splitting and writing. The constructor from one text parses it; the one from two parts takes
 * them as they are, but rejects a blank id.
 */
#include "KvSdpEmailField.h"

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

namespace {
const char* const kIncompleteEmail = "KvSdpEmailField::serialize() Incomplete Email Field";
}

KvSdpEmailField::KvSdpEmailField() : KvSdpContactField("e", kIncompleteEmail) {}

KvSdpEmailField::KvSdpEmailField(const char* value) : KvSdpEmailField() { sParseText(*this, value); }

KvSdpEmailField::KvSdpEmailField(const char* id, const char* comment)
    : KvSdpContactField("e", kIncompleteEmail, id, comment) {
  if (KvSdpText::isBlank(id)) KvSdpParseError::sThrow("Attempting to create Email Field with blank E-mail ID");
}

void KvSdpEmailField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow(kIncompleteEmail);
  KvString line = KvSdpText::string(text.line());
  takeApart(line.trim());
  // Catches lines that are not empty yet yield no id, such as "Ann <a@x" without its ">".
  if (getEmailId() == nullptr) KvException::sThrow("Parsing Error(blank EmailId) in KvSdpEmailField::parse()");
}
