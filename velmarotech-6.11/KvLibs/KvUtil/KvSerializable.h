// Anything that writes itself to a stack output stream.
#pragma once

#include <ostream>

class KvOutputStream;

class KvSerializable {
public:
  virtual ~KvSerializable() = default;
  virtual void serialize(KvOutputStream& stream) const = 0;
};

// Writes the serialised bytes into a standard stream (for logging).
std::ostream& operator<<(std::ostream& os, const KvSerializable& object);
