// libFuzzer target: the PSTN resources loader on any document. A document
// either gives a whole tree or none, with its errors logged; nothing is
// fetched or expanded. The seeds carry every element, so that short runs
// reach the element readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzerSupport.h"
#include "PSTNBoardRunnable.h"

using namespace Quorvel;

namespace {

const char* const SEEDS[] = {
    "<routing_rules/>",
    "<routing_rules><resource_group name='g'><call_control provider='d'>"
    "<reserved_voice_devices firstBoard='1' lastBoard='2'/>"
    "<device_group name='a' type='digital' rlt='true' board_family='Springware' "
    "ssct_user_B_emulation_mode='success'><range board='1' span='1' start='1' end='30'>"
    "<static_voice_devices firstBoard='2' firstDevice='3'/></range></device_group>"
    "<param name='p' expr='e'/></call_control><media provider='m' path='/p' encoding='e'>"
    "<device_group name='v' type='analog'/></media></resource_group>"
    "<rule name='r' outbound_interface='pstn' qvalue='0.5'><condition param='x' expr='y' except='z'/>"
    "<out_leg name='o' media_type='sendonly'><param name='n'/></out_leg></rule></routing_rules>",
    "<routing_rules><resource_group><call_control provider='d'><device_group name='g' type='t'>"
    "<range board='x' start='1' end='2'/><range start='1'/></device_group></call_control>"
    "</resource_group></routing_rules>",
    "<!DOCTYPE routing_rules [<!ENTITY e 'x'>]><routing_rules/>",
    "<resources/>",
};

void runOne(const char* text) {
  const std::string document(text);
  const auto tree = PSTNBoardRunnable::parseResources(document.data(), static_cast<int>(document.size()), "fuzz");
  // A document that declares a document type never gives a tree.
  if (document.find("<!DOCTYPE") != std::string::npos) Fuzzing::check(tree == nullptr);
}

}  // namespace

QUORVEL_FUZZ_TEXTS(SEEDS, runOne)
