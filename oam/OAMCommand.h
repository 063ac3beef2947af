// An OAM command: a name (lower-case words joined by hyphens) and text
// arguments.
#pragma once

#include <ostream>

#include <quorvel/OutputStreamable>

namespace Quorvel {

class OAMCommand : public virtual OutputStreamable {
public:
  virtual const char* getName() const = 0;
  virtual void setName(const char* name) = 0;
  virtual unsigned getNumArg() const = 0;
  // index < getNumArg()
  virtual const char* getArg(unsigned index) const = 0;
  virtual void pushBackArg(const char* arg) = 0;
  // The name, then a blank and each argument.
  std::ostream& write(std::ostream& os) const override;
  // The caller owns the copy.
  virtual OAMCommand* clone() const = 0;
};

}  // namespace Quorvel
