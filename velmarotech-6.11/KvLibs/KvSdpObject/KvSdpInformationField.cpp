/*
 * Sets up the "i=" field on the shared text field and refuses blank text at construction.
 */
#include "KvSdpInformationField.h"

#include "KvSdpParseError.h"
#include "KvSdpText.h"

KvSdpInformationField::KvSdpInformationField()
    : KvSdpTextField("i", "KvSdpInformationField::parse() Empty Information Field",
                     "KvSdpInformationField::serialize() Incomplete Information Field") {}

KvSdpInformationField::KvSdpInformationField(const char* information) : KvSdpInformationField() {
  if (KvSdpText::isBlank(information)) {
    KvSdpParseError::sThrow("Attempting to create KvSdpInformationField with blank string");
  }
  setInformation(information);
  // Cleared last, so a newly built field reports no change.
  clearChangedFlag();
}
