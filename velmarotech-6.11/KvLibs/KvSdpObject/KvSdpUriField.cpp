/*
 * Gives the text field base its "u" letter and failure text, and refuses a blank URI.
 */
#include "KvSdpUriField.h"

#include "KvSdpParseError.h"
#include "KvSdpText.h"

namespace {
const char* const kIncompleteUri = "KvSdpUriField::serialize() Incomplete URI Field";
}

KvSdpUriField::KvSdpUriField() : KvSdpTextField("u", kIncompleteUri, kIncompleteUri) {}

KvSdpUriField::KvSdpUriField(const char* uri) : KvSdpUriField() {
  if (KvSdpText::isBlank(uri)) KvSdpParseError::sThrow("Attempting to create KvSdpUriField with empty string");
  setUri(uri);
  // A newly built field counts as unchanged, whatever setUri did to the flag.
  clearChangedFlag();
}
