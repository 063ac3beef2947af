// libFuzzer target: routing with inbound-leg parameters chosen by the
// remote caller. Every rule runs on every input within libFuzzer's time
// limit; what a rule captured reaches the out leg exactly as captured,
// whatever it holds, and nothing else leaks into the front of a parameter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <net/HostInfo.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>

#include "GWRoutingRuleParser.h"

using namespace Quorvel;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Runs during static initialization, before any input; the comma expression only gives the
// constant something to hold.
const bool s_bQuietRoute = (Logger().setLogLevel(FATAL), true);

// The rules name the interfaces "sip" and "pstn", which get an engine each. The test reads routing
// results and places no calls, so a null leg is enough.
class NoOutLegs : public OutLegEngine {
public:
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
};

// Fixed addresses keep the GW_HOST_IP condition independent of the machine that runs the test.
class TwoAddresses : public Net::HostQuery {
public:
  std::vector<std::string> ipv4Addresses() const override { return {"10.0.0.1", "10.0.0.2"}; }
};

// The checks in LLVMFuzzerTestOneInput recompute the captures of these expressions by hand, so a
// changed expression or out-leg parameter needs its check changed as well. The leg never sets
// "missing", which the "lines" rule tests against UNDEF.
const char* const RULES = R"XML(<routing_rules>
  <rule name="dnis" outbound_interface="pstn" qvalue="0.9">
    <condition param="pstn.in.dnis" expr="^555(\d{4})$"/>
    <out_leg name="o"><param name="pstn.out.phoneNumber" expr="9%1"/></out_leg>
  </rule>
  <rule name="user" outbound_interface="sip">
    <condition param="sip.in.from" expr="^&lt;sip:([^@&gt;]*)@([^&gt;]*)&gt;" except="anonymous"/>
    <condition param="sip.in.host" expr="GW_HOST_IP"/>
    <out_leg name="o"><param name="sip.out.to" expr="%2|%1|%3"/><param name="all" expr="%0"/></out_leg>
  </rule>
  <rule name="lines" outbound_interface="sip">
    <condition param="sip.in.subject" expr="^([^;]*);(.*)$"/>
    <condition param="missing" expr="UNDEF"/>
    <out_leg name="o" media_type="recording"><param name="x" expr="%1%2"/>
      <param name="id" expr="GW_CALL_ID:GW_SIP_PORT"/></out_leg>
  </rule>
  <rule name="any" outbound_interface="sip" qvalue="0"><out_leg name="o" outbound_interface="pstn"/></rule>
</routing_rules>)XML";

// Parsed once and kept for the whole run. The addresses object is static because its pointer is
// handed to setHostQuery and must outlive this lambda.
const GWRoutingRuleList& rules() {
  static const GWRoutingRuleList* const parsed = [] {
    static TwoAddresses addresses;
    Net::setHostQuery(&addresses);
    GWRoutingRuleParser parser;
    parser.addOutLegEngine("sip", OutLegEnginePtr(new NoOutLegs));
    parser.addOutLegEngine("pstn", OutLegEnginePtr(new NoOutLegs));
    ParameterHashMap config;
    // The port given here is the one the "lines" check expects for GW_SIP_PORT.
    config.setStringParameter("quorvel.sip.userAgent.IPAddress", "10.0.0.1:5060/udp");
    parser.configure(config);
    auto* list = new GWRoutingRuleList;
    std::string error;
    const std::string text = RULES;
    check(parser.parse(text.data(), static_cast<std::int32_t>(text.size()), *list, error));
    return list;
  }();
  return *parsed;
}

// Reads the first routed leg without testing that there is one, so call it only after route() has
// returned true.
std::string parameter(const RoutingResult& result, const char* name) {
  std::string value;
  result.getRoutedLegInfoVector().front().getCallLegInfo()->getStringParameter(name, value);
  return value;
}

}  // namespace

// The input is the leg's parameter values, separated by NUL bytes (those
// after the last value are dropped).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The order matters: values[0] to values[3] in the checks below are these parameters.
  const char* const names[] = {"pstn.in.dnis", "sip.in.from", "sip.in.host", "sip.in.subject"};
  // Starts with one empty value, so even an empty input sets pstn.in.dnis.
  std::vector<std::string> values(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0)
      values.back() += static_cast<char>(data[i]);
    else if (values.size() < std::size(names))
      values.emplace_back();
  }
  CallLegInfoImpl inLeg;
  for (size_t i = 0; i < values.size(); ++i) inLeg.setStringParameter(names[i], values[i].c_str());
  const std::string callId = "call-" + std::to_string(size);
  for (const GWRoutingRulePtr& rule : *rules()) {
    RoutingResult result;
    if (!rule->route(inLeg, callId.c_str(), result)) continue;
    const std::string name = rule->getName();
    if (name == "dnis") {
      // For "5551234" the rule captures "1234", and the out leg must get "91234".
      check(parameter(result, "pstn.out.phoneNumber") == "9" + values[0].substr(3));
    } else if (name == "user") {
      // A match on sip.in.from means that values[1] exists, though an input may hold fewer than
      // four values. From "<sip:bob@host>" come the user "bob" and the host "host". The first "@"
      // is the right one because the user part cannot contain it.
      const std::string& from = values[1];
      const std::string user = from.substr(5, from.find('@') - 5);
      const std::string host = from.substr(from.find('@') + 1, from.find('>', from.find('@')) - from.find('@') - 1);
      // There is no third capture, so %3 must read "invalid_index", and the joined %0 must end
      // with it too.
      check(parameter(result, "sip.out.to") == host + "|" + user + "|invalid_index");
      check(parameter(result, "all") == user + "ATOM_SEPARATOR" + host + "ATOM_SEPARATORinvalid_index");
    } else if (name == "lines") {
      const std::string& subject = values[3];
      // The first group cannot hold ";", so the split is at the first one: "a;b;c" gives "a" and
      // "b;c", joined as "ab;c".
      const std::string before = subject.substr(0, subject.find(';'));
      check(parameter(result, "x") == before + subject.substr(before.size() + 1));
      check(parameter(result, "id") == callId + ":5060");
      check(result.getRoutedLegInfoVector().front().isRecordingLeg());
    }
  }
  return 0;
}
