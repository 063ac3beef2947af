// Expansion of the page-function tags of ".esp" pages (syntax in
// ShttpdWebServerRunnable.h).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <webserver/EspCallback.h>

namespace Quorvel {

using EspCallbackTable = std::unordered_map<std::string, std::unique_ptr<Shttpd::EspCallback>>;

// Writes `page` to `out`, each tag replaced by what its function writes;
// every tag that calls nothing adds a description to `faults`.
void expandEspPage(const std::string& page, const EspCallbackTable& callbacks, std::ostream& out,
                   std::vector<std::string>& faults);

}  // namespace Quorvel
