// "i=": a title or information text.
#pragma once

#include "KvSdpTextField.h"

// The accessors are other names for the base class's text, so no second copy is held here.
class KvSdpInformationField : public KvSdpTextField {
public:
  KvSdpInformationField();
  explicit KvSdpInformationField(const char* information);

  const char* getInformation() const { return getText(); }
  void setInformation(const char* information) { setText(information); }
};
