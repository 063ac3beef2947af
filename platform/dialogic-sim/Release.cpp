#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "Board.h"

// The marker of this build; the load-time check below looks for the other one.
#if defined(DLGSIM_RELEASE_HMP200)
extern "C" __attribute__((visibility("default"))) const int dlgsim_release_hmp200 = 1;
#define DLGSIM_OTHER_MARKER "dlgsim_release_60"
#else
extern "C" __attribute__((visibility("default"))) const int dlgsim_release_60 = 1;
#define DLGSIM_OTHER_MARKER "dlgsim_release_hmp200"
#endif

namespace qsim::dlg {
namespace {

// Two builds in one process would share one set of C names: which one a call
// reaches would depend on the load order.
__attribute__((constructor)) void refuseTheOtherRelease() {
  if (dlsym(RTLD_DEFAULT, DLGSIM_OTHER_MARKER) == nullptr) return;
  std::fprintf(stderr, "dlgsim: both simulated board releases loaded in one process (found %s)\n",
               DLGSIM_OTHER_MARKER);
  std::abort();
}

}  // namespace

Release release() {
#if defined(DLGSIM_RELEASE_HMP200)
  return Release::Hmp200;
#else
  return Release::R60;
#endif
}

const char* releaseName() { return release() == Release::Hmp200 ? "hmp200" : "60"; }

const std::vector<NamedConstant>& constantNames() {
  static const std::vector<NamedConstant> names = {
#include "dlgsim/names.inc"
  };
  return names;
}

std::optional<long> constantValue(const std::string& name) {
  for (const NamedConstant& constant : constantNames())
    if (name == constant.name) return constant.value;
  return std::nullopt;
}

}  // namespace qsim::dlg
