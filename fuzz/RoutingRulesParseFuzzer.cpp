// libFuzzer target: the routing-rule parser on any text. The text comes over
// HTTP and from OAM and web users. A parse either gives rules that route, or
// a failure text while the rules held stay as they were. Inputs whose first
// byte is odd are read as a list of document pieces, one per byte, so that
// the fuzzer reaches the element readers without having to find their
// names first; the others are the text itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>

#include "GWRoutingRuleParser.h"

using namespace Quorvel;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The fuzzer's pace, not the log's.
const bool s_bQuiet = (Logger().setLogLevel(FATAL), true);

class NoLegs : public OutLegEngine {
public:
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
};

// A parser as the engines set one up; cheap enough to make for each input.
void setUp(GWRoutingRuleParser& parser) {
  parser.addOutLegEngine("sip", OutLegEnginePtr(new NoLegs));
  parser.addOutLegEngine("pstn", OutLegEnginePtr(new NoLegs));
  ParameterHashMap config;
  config.setStringParameter("quorvel.sip.userAgent.IPAddress", "10.0.0.1:5060/udp");
  check(parser.configure(config));
}

const char* const PIECES[] = {
    "<routing_rules>", "</routing_rules>", "<rule name='r' outbound_interface='sip'", "<rule name='s'",
    " outbound_interface='h323'", " qvalue='0.5'", " qvalue='x'", " qvalue='1.5'", ">", "/>", "</rule>",
    "<condition param='pstn.in.dnis' expr='^555(\\d{4})$'", "<condition param='x' expr='UNDEF'",
    "<condition expr='('", " except='1$'", "<out_leg name='o'", "<out_leg", " media_type='recording'",
    " media_type='sendonly'", " outbound_interface='pstn'", "</out_leg>", "<param name='pstn.out.phoneNumber' expr='9%1'",
    "<param name='p' expr='GW_HOST_IP:GW_SIP_PORT%0%2'", "<param name=''", "<resource_group name='g'>",
    "</resource_group>", "<call_control provider='d'>", "<call_control>", "</call_control>",
    "<media provider='p' path='q'>", "</media>", "<device_group name='d' type='t' rlt='true' board_family='Springware'>",
    "</device_group>", "<range board='1' start='1' end='2'>", "<range board='-1'>", "</range>",
    "<static_voice_devices firstBoard='1'/>", "<static_voice_devices firstDevice='x'/>",
    "<reserved_voice_devices firstBoard='1' lastBoard='2'/>", "<!-- c -->", "&amp;", "text",
    "<!DOCTYPE routing_rules [<!ENTITY e 'x'>]>", "&e;", "<unknown/>",
};

std::string document(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] % 2 == 0) return std::string(reinterpret_cast<const char*>(data), size);
  std::string text;
  for (size_t i = 1; i < size; ++i) text += PIECES[data[i] % std::size(PIECES)];
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const GWRoutingRuleList before(new GWRoutingRuleVector);
  GWRoutingRuleList rules = before;
  std::string resultText;
  GWRoutingRuleParser parser;
  setUp(parser);
  const std::string text = document(data, size);
  if (!parser.parse(text.data(), static_cast<std::int32_t>(text.size()), rules, resultText)) {
    check(rules.get() == before.get());
    check(!resultText.empty());
    return 0;
  }
  check(rules.get() != before.get());
  CallLegInfoImpl inLeg;
  inLeg.setStringParameter("pstn.in.dnis", "5551234");
  for (const GWRoutingRulePtr& rule : *rules) {
    RoutingResult result;
    if (!rule->route(inLeg, "call-1", result)) continue;
    check(!result.empty());
    check(result.getQValue() >= 0.0f && result.getQValue() <= 1.0f);
    for (const RoutedLegInfo& leg : result.getRoutedLegInfoVector())
      check(!leg.getOutLegEngine().isNull() && !leg.getCallLegInfo().isNull());
  }
  return 0;
}
