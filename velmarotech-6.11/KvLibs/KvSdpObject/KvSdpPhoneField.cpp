/*
 * Reads the "p=" line by letting the shared contact field take number and comment apart, then
 * checks the number's form. That check belongs to parse; the constructor taking number and comment
 * tests only for a blank number.
 */
#include "KvSdpPhoneField.h"

#include <cstring>

#include "KvSdpParseError.h"
#include "KvSdpText.h"

namespace {
const char* const kIncompletePhone = "KvSdpPhoneField::serialize() Incomplete Phone Field";
const char* const kBadPhoneCharacter = "Invalid character in Phone Number - KvSdpPhoneField::parse()";

// "+" and digit groups separated by single blanks or "-"; a number of one
// character is not looked at.
bool isPhoneNumber(const char* number) {
  const size_t length = number == nullptr ? 0 : strlen(number);
  // Starting at the second character lets a null or one-character number through, so parse has to
  // test for null itself.
  for (size_t i = 1; i < length; ++i) {
    const char c = number[i];
    const bool separator = c == ' ' || c == '-';
    if (number[0] != '+' || !(separator || KvSdpText::isDigit(c))) return false;
    // At the last character number[i + 1] is the closing NUL, which is no digit. So "+1-" fails
    // like "+1--2", while "+1-2" passes.
    if (separator && !KvSdpText::isDigit(number[i + 1])) return false;
  }
  return true;
}
}  // namespace

KvSdpPhoneField::KvSdpPhoneField() : KvSdpContactField("p", kIncompletePhone) {}

KvSdpPhoneField::KvSdpPhoneField(const char* value) : KvSdpPhoneField() { sParseText(*this, value); }

KvSdpPhoneField::KvSdpPhoneField(const char* number, const char* comment)
    : KvSdpContactField("p", kIncompletePhone, number, comment) {
  if (KvSdpText::isBlank(number)) KvSdpParseError::sThrow("Attempting to create Phone Field with blank phone number");
}

void KvSdpPhoneField::parse(KvSdpText::Cursor& text) {
  const KvString line = KvSdpText::string(text.line());
  takeApart(line);
  // A form-1 number without its ">" has no number at all.
  if ((getForm() == 1 && getPhoneNumber() == nullptr) || !isPhoneNumber(getPhoneNumber())) {
    KvSdpParseError::sThrow(kBadPhoneCharacter);
  }
  if (getPhoneNumber() == nullptr) {
    KvSdpParseError::sThrow("Parsing Error(blank PhoneNumber) in KvSdpPhoneField::parse()");
  }
}
