// Told how an asynchronous operation ended: success, or failure with the
// error that explains it.
#pragma once

#include <quorvel/Error>
#include <quorvel/Object>

namespace Quorvel {

class OpStatusWithErrorCallback : public virtual Object {
public:
  virtual bool opSuccess() = 0;
  virtual bool opFailure(const Error& error) = 0;
};

}  // namespace Quorvel
