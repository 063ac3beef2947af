// A page function of the ".esp" pages: a program registers it by name with
// ShttpdWebServerRunnable::registerEspCallback, and a page calls it with
// `<% Name("arg1", "arg2") %>` (the syntax is in ShttpdWebServerRunnable.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Shttpd {

class EspCallback {
public:
  virtual ~EspCallback() = default;
  // Writes the function's part of the page to `out`; the arguments are the
  // texts the page gave, in order.
  virtual void operator()(const std::vector<std::string>& args, std::ostream& out) = 0;
};

}  // namespace Shttpd
