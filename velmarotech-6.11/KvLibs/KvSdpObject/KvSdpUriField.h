// "u=": a URI for more about the session.
#pragma once

#include "KvSdpTextField.h"

class KvSdpUriField : public KvSdpTextField {
public:
  KvSdpUriField();
  explicit KvSdpUriField(const char* uri);

  const char* getUri() const { return getText(); }
  void setUri(const char* uri) { setText(uri); }
};
