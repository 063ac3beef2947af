// The SoapOAM web service: SOAP 1.1, RPC style, SOAP encoding, namespace
// "urn:SoapOAM". soapcpp2 reads this file at build time and writes the
// message classes, their serializers and the client stubs into the build
// tree. A single underscore in a name is a hyphen on the wire ("m_strName"
// is "m-strName"); the double underscore separates the XML prefix.

//gsoap SoapOAM service name: SoapOAM
//gsoap SoapOAM service namespace: urn:SoapOAM
//gsoap SoapOAM service style: rpc
//gsoap SoapOAM service encoding: encoded
//gsoap SoapOAM schema namespace: urn:SoapOAM

#import "stlvector.h"

// One OAM command: its name and its arguments, in order.
class SoapOAM__OAMCommand {
public:
  std::string m_strName;
  std::vector<std::string> m_argVector;
  SoapOAM__OAMCommand();
  SoapOAM__OAMCommand(const char* name);
};

// What a command gave: whether it succeeded, and the text for the operator.
class SoapOAM__OAMCommandExecResult {
public:
  bool m_bExecSuccess;
  std::string m_strStatusText;
};

// The PSTN channel status for the call-statistics monitor; -1 on failure.
class SoapOAM__getPSTNChannelStatusResponse {
public:
  std::string m_value;
  int m_errorcode;
};

int SoapOAM__executeCommand(SoapOAM__OAMCommand* in_cmd, SoapOAM__OAMCommandExecResult& result);
int SoapOAM__getOM(std::string in_strOmName, std::string& out_strOM);
// No input: an empty request element (a void* input would make soapcpp2
// write no element at all, and read none).
int SoapOAM__getPSTNChannelStatus(SoapOAM__getPSTNChannelStatusResponse& response);
