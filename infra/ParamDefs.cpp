/*
 * Holds the catalogue of configuration parameters and checks configurations against it. The table
 * of declarations is loaded once into a trie keyed by the words of the dotted names, and after
 * that the catalogue is only read. Questions about one name go through lookup, which follows its
 * words down the trie; pattern search, defaults and the deprecation, range and spelling checks
 * walk the records through forEachDeclared. On one configuration, warnOnDeprecated has to run
 * before addDefaultsToConfig, because some deprecated parameters have defaults that would then
 * count as set.
 */
#include <quorvel/ParameterInfoDB>

#include <climits>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <ace/Cleanup.h>
#include <ace/Object_Manager.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/BoostRegex>
#include <quorvel/Configuration>
#include <quorvel/LevinsteinDistanceComputer>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>
#include <quorvel/Trie>

QUORVEL_FILE_LOGGER(parameterInfoLogger, "quorvel.infra.ParameterInfo")

namespace Quorvel {
namespace {

// One row of the table. Rows are filled by position, so the order of these fields is part of the
// table's format, and a new field belongs at the end with an initializer, as the two range fields
// have. The two flags stand side by side and are both bool, so swapping them in a row compiles
// without a word.
struct Declaration {
  // The full dotted name, which must be unique: declareParam asserts on a second row with the same
  // name and keeps the first. A name may also be the beginning of another, as
  // quorvel.pstn.pika.callerID is of quorvel.pstn.pika.callerID.timeoutMs.
  const char* name;
  // Must not be UNDEF_TYPE, which marks trie nodes that are only a prefix of some name;
  // declareParam skips a row that has it.
  ParameterValue::Type type;
  // Parsed when the catalogue is built. A parameter without a default stays unset in
  // addDefaultsToConfig, and valueOrDefault then returns an undefined value, so its users have to
  // cope with that.
  const char* defaultText;  // null: no default
  // Copied into the record for users of the catalogue to read; the checks in ParamDefs do not look
  // at it.
  bool runTimeSettable;
  // Makes warnOnDeprecated report the parameter when a configuration defines it. The row has to
  // stay in the table for that, since a removed name would only be unknown.
  bool deprecated;
  // For a deprecated parameter this text is printed after "is deprecated.", so it should name the
  // replacement, as the row of quorvel.sip.transport does.
  const char* description;
  // The values an INT parameter may take, both included.
  int minimum = INT_MIN;
  // Rows that leave out both bounds keep the whole int range. A row may give the minimum alone:
  // quorvel.infra.FileAppender.maxHeldCdrLines has 0 and so refuses negative numbers but sets no
  // upper bound of its own.
  int maximum = INT_MAX;
};

// These short names keep the type column of the table narrow; each stands for the type that a
// configured value should have.
constexpr ParameterValue::Type S = ParameterValue::STRING_TYPE;
// The only type whose values checkRanges tests, so bounds on a row of another type would have no
// effect there.
constexpr ParameterValue::Type I = ParameterValue::INT_TYPE;
constexpr ParameterValue::Type B = ParameterValue::BOOL_TYPE;
// A default for this type needs its decimal point: "1.0" is read as a float, while "1" would be
// read as an int and reported as a mismatch by declareParam.
constexpr ParameterValue::Type F = ParameterValue::FLOAT_TYPE;
constexpr bool RT = true;   // may be set after the configuration is declared run-time
constexpr bool DEP = true;  // setting it stops the start
// Stands for false in both flag columns, the first being run-time settable and the second
// deprecated, so "no, DEP" is a deprecated parameter that is fixed once running.
constexpr bool no = false;

// Every parameter of every program and plug-in of the system. A default is
// written so that the text alone gives the declared type.
const Declaration s_declarations[] = {
    {"quorvel.InstallationDirectory", S, ".", no, no,
     "Folder where the gateway is installed"},
    {"quorvel.exitTimeoutSec", I, nullptr, no, no,
     "Seconds after a stop request before the process ends with exit code 1; no exit timer when unset or negative"},
    {"quorvel.killTimeoutSec", I, nullptr, no, no,
     "Seconds after a stop request before tasks that have not stopped are killed; no kill timer when unset or negative"},
    {"quorvel.gw.CallEngine.logMemAccountingStats", B, "false", no, no,
     "When true, the call engine logs the memory account balances"},
    {"quorvel.gw.ringTimeoutMs", I, nullptr, no, no,
     "Milliseconds an outbound leg may ring before the call engine gives it up"},
    {"quorvel.gw.connectionTimeoutMs", I, nullptr, no, no,
     "Milliseconds the call engine waits for an outbound leg to connect"},
    {"quorvel.gw.allLegConnectionTimeoutMs", I, nullptr, no, no,
     "Milliseconds the call engine waits for any of the outbound legs of a call to connect"},
    {"quorvel.gw.maxRoutingRulesMatches", I, "1", no, no,
     "Number of best matching routing rules kept for a call; each is tried in turn"},
    {"quorvel.net.GetHostByNameServer.cacheFlushTimeoutMs", I, nullptr, no, no,
     "Milliseconds a host name resolution stays in the resolver cache"},
    {"quorvel.net.GetHostByNameServer.cacheFailures", B, nullptr, no, no,
     "When true, failed host name resolutions are cached"},
    {"quorvel.net.GetHostByNameServer.cacheSuccess", B, nullptr, no, no,
     "When true, successful host name resolutions are cached"},
    {"quorvel.net.GetHostByNameServer.numThread", I, "3", no, no,
     "Number of threads that resolve host names"},
    {"quorvel.net.primaryIPAddress", S, nullptr, no, no,
     "The host address listed first in the routing variable GW_HOST_IP"},
    {"quorvel.traceShutdown", B, "false", no, no,
     "When true, the steps of the process shutdown are logged"},
    {"quorvel.thread.TPReactorTask.numThread", I, "1", no, no,
     "Number of threads of the process-wide static reactor pool"},
    {"quorvel.linuxProcessPriority", I, nullptr, no, no,
     "Scheduling priority (nice value) of the process on Linux"},
    {"quorvel.win32ProcessPriority", S, nullptr, no, no,
     "Priority class of the process on Windows"},
    {"quorvel.infra.abortOnAssert", B, nullptr, no, no,
     "When true, a failed assertion ends the process; otherwise it is logged and the process goes on"},
    {"quorvel.infra.CallLogger.dateTimeDirectory", B, "false", no, no,
     "When true, the call log files will be written in a directory hierarchy with year, month, day and hour subdirectories"},
    {"quorvel.infra.CallLogger.outputFilePrefix", S, "", no, no,
     "Text to prepend to output call log filenames"},
    {"quorvel.infra.CallLogger.outputFileSuffix", S, ".log", no, no,
     "Text to append to output call log filenames"},
    {"quorvel.infra.CallLogger.log1CallOutOf", I, "1", no, no,
     "Controls the fraction of calls that are logged. Must be >= 1"},
    {"quorvel.infra.FileAppender.maxHeldCdrLines", I, "500000", no, no,
     "Call record lines (quorvel.cdr and below) each log file holds in memory while it cannot be written, to write "
     "them once it can; lines past it are lost and counted in quorvel.om.gw.CallEngine.numLostCdrLine.",
     0},
    {"quorvel.infra.coreDump.writeOnCrash", B, "false", no, no,
     "When true, a crash report is written when the process crashes"},
    {"quorvel.infra.coreDump.writeOnCrash.path", S, "/var/tmp/quorvel.dmp", no, no,
     "File of the crash report; later crashes add .1, .2, ..."},
    {"quorvel.gw.routingRulesUrl", S, "http://localhost:7777/routing-rules.xml", no, no,
     "Location of the routing rule file"},
    {"quorvel.gw.routingRulesFetchTimeoutSec", I, "3", no, no,
     "Seconds a fetch of the routing rules may take; a call whose fetch runs out is routed on the rules fetched "
     "before, or refused 503 when none ever was.", 1, 600},
    {"quorvel.gw.staticRoutingEngine.RulesFile", S, "./routing-rules.xml", no, no,
     "File of the routing rules read by the static routing engine"},
    {"quorvel.gw.routing.cacheFlushTimeoutSec", I, "10", no, no,
     "Seconds fetched routing rules stay in the rules cache"},
    {"quorvel.gw.routing.cacheCallRateThreshold", F, "0.2", no, no,
     "Calls per second below which fetched routing rules are not cached"},
    {"quorvel.gw.routing.cacheTrafficEvaluationPeriodSec", I, nullptr, no, no,
     "Seconds over which the call rate is measured for the rules cache; quorvel.gw.routing.cacheFlushTimeoutSec when unset"},
    {"quorvel.gw.useStaticRoutingEngine", B, "false", no, no,
     "When true, calls are routed by the rules file instead of rules fetched from quorvel.gw.routingRulesUrl"},
    {"quorvel.registry.DialogicMakeCallDXParamsFile", S, nullptr, no, no,
     "Dialogic voice parameter file applied before making a call; overrides the registry value"},
    {"quorvel.registry.DialogicDialDXParamsFile", S, nullptr, no, no,
     "Dialogic voice parameter file applied before dialling; overrides the registry value"},
    {"quorvel.registry.ktMediaFile", S, nullptr, no, no,
     "Media image file loaded onto the KeyTrunk board at bring-up; overrides the registry value"},
    {"quorvel.gw.performRoutingRuleQueryAtStartup", B, "true", no, no,
     "When true, the routing rules are fetched once at start"},
    {"quorvel.sim.controlSocket", S, nullptr, no, no,
     "Control socket of the simulated boards (quorvel-simctl), relative to the working folder; the environment's QUORVEL_SIM_CONTROL, where set, takes its place"},
    {"quorvel.run.mode", S, "production", RT, no,
     "Run mode of the process, production or development; it chooses the logger properties file"},
    {"quorvel.infra.Logger.PropertiesFile.production", S, nullptr, no, no,
     "Logging properties file used in production mode instead of the log4cplus entries of the configuration"},
    {"quorvel.infra.Logger.PropertiesFile.development", S, nullptr, no, no,
     "Logging properties file used in development mode instead of the log4cplus entries of the configuration"},
    {"quorvel.voip.netIfLibName", S, nullptr, no, no,
     "Library of the VoIP network interface plug-in"},
    {"quorvel.sip.userAgentPort", I, "5061", no, DEP,
     "Use parameter sip.userAgent.IPAddress"},
    {"quorvel.sip.localOutboundProxyURI", S, nullptr, no, no,
     "URI of the outbound proxy through which SIP requests are sent"},
    {"quorvel.sip.userAgentName", S, "Quorvel Gateway", no, no,
     "Name of the SIP user agent, sent in the User-Agent and Server headers"},
    {"quorvel.sip.putUserAgentNameInContact", B, "true", no, no,
     "When true, the user agent name is the user part of the Contact header"},
    {"quorvel.sip.userAgentIPAddress", S, nullptr, no, DEP,
     "Use parameter sip.userAgent.IPAddress"},
    {"quorvel.sip.transport", S, "udp", no, DEP,
     "Use parameter sip.userAgent.IPAddress"},
    {"quorvel.sip.userAgent.IPAddress", S, "INADDR_ANY:5061/udp", no, no,
     "SIP listen points: comma-separated list of address[:port][/udp or /tcp]; the address INADDR_ANY listens on all interfaces"},
    {"quorvel.sip.userAgent.version", S, nullptr, no, no,
     "Version of the SIP user agent, sent with its name"},
    {"quorvel.sip.lifetimeTimer", I, nullptr, no, no,
     "Milliseconds a SIP transaction may live"},
    {"quorvel.sip.TimerT1", I, nullptr, no, no,
     "SIP timer T1 (round-trip estimate) in milliseconds"},
    {"quorvel.sip.TimerT2", I, nullptr, no, no,
     "SIP timer T2 (longest retransmission interval) in milliseconds"},
    {"quorvel.sip.TimerC", I, nullptr, no, no,
     "SIP timer C (INVITE transaction time-out) in milliseconds"},
    {"quorvel.sip.MaxRetransmissionCountINV", I, nullptr, no, no,
     "Maximum retransmissions of an INVITE request"},
    {"quorvel.sip.MaxRetransmissionCountNONINV", I, nullptr, no, no,
     "Maximum retransmissions of a request other than INVITE"},
    {"quorvel.sip.ExpiresHeader", I, nullptr, no, no,
     "Value of the Expires header of outgoing INVITE requests, in seconds"},
    {"quorvel.sip.stopAckWaitMs", I, "2000", no, no,
     "Milliseconds a stop of the SIP side waits for the ACK of INVITEs it refused (at most Timer H); a kill does not wait"},
    {"quorvel.sip.mediaLibName", S, nullptr, no, no,
     "Library of the media engine plug-in of the SIP side"},
    {"quorvel.sip.callThreads", I, nullptr, no, no,
     "Threads on which the SIP side's calls run, 1 to 64 (each call on one); absent: a quarter of the cores the gateway may run on, 2 to 4"},
    {"quorvel.sip.udpInputThreads", I, nullptr, no, no,
     "Threads on which the SIP stack handles received UDP datagrams, 1 to 64 (each call's on one; 1: each socket's "
     "own thread); absent: half as many as the call threads, rounded up; set at the first start of the SIP side in "
     "a process"},
    {"quorvel.sip.getHostByNameTimeoutMs", I, nullptr, no, no,
     "Milliseconds the SIP side waits for a host name resolution"},
    {"quorvel.sip.clientRegistration.configFile", S, nullptr, no, no,
     "XML file of the SIP REGISTER bindings of the gateway"},
    {"quorvel.sip.state.Disconnecting.timeoutMs", I, "180000", no, no,
     "Milliseconds a SIP leg waits in the disconnecting state"},
    {"quorvel.sip.ignoreMaxForwards", B, "false", no, no,
     "When true, the Max-Forwards header of incoming requests is not checked"},
    {"quorvel.sip.out.acceptEarlyMedia", B, "true", no, no,
     "When true, media announced in provisional responses of outbound calls is accepted"},
    {"quorvel.sip.in.doNotSend180After183", B, "false", no, no,
     "When true, no 180 is sent on an inbound call after a 183"},
    {"quorvel.sip.in.override1XXWithSDP", I, "0", no, no,
     "Response code (usually 183) sent instead of a 180 that carries SDP; 0 keeps the 180"},
    {"quorvel.sip.in.overloadRetryAfterSec", I, "5", no, no,
     "Seconds of the Retry-After header of the 503 that refuses an INVITE the gateway has no room for (a full "
     "queue, no media time slot or RTP port) or no routing rules to route by.", 0, 3600},
    {"quorvel.webserver.configFile", S, nullptr, no, no,
     "Configuration file of the embedded web server; no web server when unset"},
    {"quorvel.webserver.impl", S, "shttpd", no, no,
     "Embedded web server implementation: appweb|shttpd"},
    {"quorvel.webserver.oamRecvTimeoutMs", I, "2000", no, no,
     "Milliseconds a gateway web page waits for the answer of the OAM web service"},
    {"quorvel.pstn.resourcesFile", S, nullptr, no, no,
     "XML file that groups the board channels of the PSTN side"},
    {"quorvel.pstn.netIfLibName", S, nullptr, no, no,
     "Library of the PSTN network interface plug-in"},
    {"quorvel.pstn.dialogic.defaultMediaType", S, nullptr, no, no,
     "Media type of Dialogic channels when the resources file gives none"},
    {"quorvel.pstn.dialogic.numVoiceBoard", I, nullptr, no, no,
     "Number of Dialogic voice boards to open"},
    {"quorvel.pstn.dialogic.gc_AcceptCall.numRing", I, "0", no, no,
     "Rings before an inbound call is accepted: 0 = value of the board parameter file, 1 to 14 = number of rings, 15 = endless"},
    {"quorvel.pstn.silSrcPSTN.placeCall", B, nullptr, no, no,
     "When true, silence is played towards the PSTN while an outbound call is placed"},
    {"quorvel.pstn.acceptTimeoutMs", I, nullptr, no, no,
     "Milliseconds before an inbound PSTN call that the call engine has not answered is accepted"},
    {"quorvel.pstn.mediaLibName", S, nullptr, no, no,
     "Library of the media engine plug-in of the PSTN side"},
    {"quorvel.pstn.dialogic.makeCallTimeoutMs", I, nullptr, no, no,
     "Milliseconds a Dialogic channel waits for an outbound call to connect"},
    {"quorvel.pstn.dialogic.noInterfaceIDInChannelIE", B, "false", no, no,
     "When true, the channel identification element of ISDN messages carries no interface identifier"},
    {"quorvel.pstn.input.AGC", B, "false", no, no,
     "When true, automatic gain control is applied to audio from the PSTN"},
    {"quorvel.pstn.input.gain.dB", I, nullptr, no, no,
     "Gain in dB applied to audio from the PSTN"},
    {"quorvel.pstn.output.AGC", B, "false", no, no,
     "When true, automatic gain control is applied to audio towards the PSTN"},
    {"quorvel.pstn.output.gain.dB", I, "0", no, no,
     "Gain in dB applied to audio towards the PSTN"},
    {"quorvel.pstn.onHookTimeMs", I, "3000", no, no,
     "When the gateway hangs up, it will stay on hook for at least pstn.onHookTimeMs ms. This parameter can be increased to prevent false hook-flash"},
    {"quorvel.pstn.isdn.inBandProgressTonesGeneration", S, "as-needed", no, no,
     "When in-band progress tones are generated on ISDN calls: as-needed, always or never"},
    {"quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", S, "dialogic-voice-resource", no, no,
     "Generator of in-band progress tones: doduredov or dialogic-voice-resource"},
    {"quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator", S, "alerting", no, no,
     "ISDN messages that carry a progress indicator with in-band tones: none, progressing, alerting or both"},
    {"quorvel.pstn.isdn.inBandProgressTonesGenerationISDNProgressIndicator", S, "both", no, no,
     "ISDN messages that carry a progress indicator with in-band tones: none, alerting, progressing or both"},
    {"quorvel.pstn.initialChannelState", S, "in-service", no, no,
     "Valid values : in-service, out-of-service."},
    {"quorvel.pstn.dialogic.DX_CAP.filename", S, "dialogic-dial-dx-parameters.dxp", no, no,
     "File of the Dialogic call progress analysis parameters"},
    {"quorvel.pstn.dialogic.overrideCauseCode", B, "false", no, no,
     "When true, the cause code of a failed outbound call is replaced by the one of the call progress result"},
    {"quorvel.pstn.dialogic.isdn.dChannelMonitoring", B, "true", no, no,
     "When true, the ISDN D channels are monitored and their trunks put out of service while down"},
    {"quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec", I, "10", no, no,
     "Seconds between attempts to activate a D channel that is down"},
    {"quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", I, "60", no, no,
     "Seconds after start before D channel monitoring begins"},
    {"quorvel.pstn.dialogic.SSCTUserBEmulation", B, "false", no, no,
     "When true, single-step call transfer emulates the user B side"},
    {"quorvel.pstn.dialogic.GC_PDK_START_LOG", S, nullptr, no, no,
     "Log configuration file of the Dialogic protocol kit"},
    {"quorvel.pstn.dialogic.PlaybackStoppedNotifyDelayUs", I, "0", no, no,
     "Microseconds to wait before reporting that a playback stopped"},
    {"quorvel.pstn.dialogic.CSPRecordStoppedNotifyDelayUs", I, "0", no, no,
     "Microseconds to wait before reporting that a CSP recording stopped"},
    {"quorvel.pstn.cpa.enhancedAMD.silenceDetection.minDurationMs", I, "0", no, no,
     "Duration of the post-answering-machine detection silence in millisecond. If a silence period lasts longer than the value specified by this property, then the gateway will send a SIP INFO message with the 'Post-AMD-Event' header set to 'Silence'."},
    {"quorvel.pstn.cpa.enhancedAMD.toneTrailingSilence.minDurationMs", I, "0", no, no,
     "Duration of tone trailing silence. If a tone is detected to match one of the values specified by the POST_AMD_TONE properties in the GTD file, and if the silence after this tone lasts longer than the value specified by this property, then the gateway will send a SIP INFO message with the 'Post-AMD-Event' header set to 'Tone'."},
    {"quorvel.pstn.cpa.enhancedAMD.timeoutMs", I, "0", no, no,
     "Duration of the no event timer. If no tone nor any silence is detected for the duration of the value specified by this property, then the gateway will send A SIP INFO message with the 'Post-AMD-Event' header set to 'Timeout'. This timer is started on call connected."},
    {"quorvel.pstn.cpa.enhancedAMD.toneTrailingSilence.timeoutBufferMs", I, "500", no, no,
     "Parameter used to calculate the tone trailing silence timeout value. If no tone trailing silence is detected for the duration obtained by adding this parameter value to the toneTrailingSilence.minDurationMs then no tone trailing silence is detected and the tone is discarded."},
    {"quorvel.pstn.cpa.enhancedAMD.tone.maxDurationMs", I, "1000", no, no,
     "Maximum duration of a tone."},
    {"quorvel.pstn.cpa.enhancedAMD.addEventToInfoBody", B, "false", no, no,
     "Add the EAMD event to the body of the SIP INFO message."},
    {"quorvel.pstn.cpa.delayedHangup", B, "false", no, no,
     "When true, the gateway waits quorvel.pstn.cpa.delayedHangup.durationMs before hanging up an outbound call that call progress analysis ended"},
    {"quorvel.pstn.cpa.delayedHangup.durationMs", I, "4000", no, no,
     "Milliseconds of the delayed hang-up"},
    {"quorvel.pstn.pika.callerID", B, "false", no, no,
     "When true, caller identification is detected on analog lines"},
    {"quorvel.pstn.pika.callerID.timeoutMs", I, "4008", no, no,
     "Milliseconds to wait for caller identification"},
    {"quorvel.pstn.pika.hookFlashDurationMs", I, "500", no, no,
     "Duration of a hook flash in milliseconds"},
    {"quorvel.pstn.pika.offHookDelayMs", I, "1000", no, no,
     "Milliseconds to wait after going off hook"},
    {"quorvel.pstn.pika.onHookDelayMs", I, "1000", no, no,
     "Milliseconds to wait after going on hook"},
    {"quorvel.pstn.pika.interRingTimeoutMs", I, "7000", no, no,
     "Milliseconds without a ring after which an unanswered inbound call is dropped"},
    {"quorvel.pstn.pika.mediaFormat", S, "ulaw", no, no,
     "Audio encoding on analog board channels"},
    {"quorvel.media.audioFormat", S, nullptr, no, DEP,
     "Use parameter rtp.encodingList"},
    {"quorvel.media.inmemory.readFrameSize", I, nullptr, no, no,
     "Size of the buffers in which a voice device hands in-memory audio to its callback"},
    {"quorvel.media.inmemory.writeFrameSize", I, nullptr, no, no,
     "Size of the buffers in which a voice device takes in-memory audio from its callback"},
    {"quorvel.media.rtp.packetSizeMs", I, "20", no, no,
     "Milliseconds of audio in one RTP packet"},
    {"quorvel.media.hostbased.IPAddress", S, nullptr, no, no,
     "Local address of the RTP streams of the host-based media engine"},
    {"quorvel.media.hostbased.initDelayMs", I, "0", no, no,
     "Initial play-back delay of the host-based jitter buffer in milliseconds"},
    {"quorvel.media.hostbased.maxDelayAdjustmentMs", I, nullptr, no, no,
     "Largest single adjustment of the host-based jitter buffer delay in milliseconds"},
    {"quorvel.media.hostbased.maxDelayMs", I, nullptr, no, no,
     "Maximum delay of the host-based jitter buffer in milliseconds"},
    {"quorvel.media.hostbased.jitterBufferUpdatePeriodMs", I, "640", no, no,
     "Milliseconds between updates of the host-based jitter buffer delay"},
    {"quorvel.media.hostbased.Tx.gainDB", F, "1.0", no, no,
     "Linear factor applied to sent RTP audio"},
    {"quorvel.media.kt.initialDelayMs", I, nullptr, no, no,
     "Initial play-back delay of the KeyTrunk jitter buffer in milliseconds"},
    {"quorvel.media.kt.maxDelayMs", I, nullptr, no, no,
     "Maximum delay of the KeyTrunk jitter buffer in milliseconds"},
    {"quorvel.media.VAD", B, "false", no, no,
     "When true, voice activity detection is on"},
    {"quorvel.media.toneClamping", B, "false", no, no,
     "When true, DTMF tones are removed from the relayed audio"},
    {"quorvel.media.kt.txTimeSlot", I, nullptr, no, no,
     "Forces the CT-bus transmit time slot of the KeyTrunk engine; for testing only"},
    {"quorvel.media.kt.disableKtApiCall", B, "false", no, no,
     "When true, the KeyTrunk engine makes no board API call; for testing only"},
    {"quorvel.media.kt.test.remoteIPAddress", S, nullptr, no, no,
     "Remote RTP address used by KeyTrunk tests"},
    {"quorvel.media.kt.ctBusTimeSlots", S, nullptr, no, no,
     "CT-bus time slots reserved for the KeyTrunk engine, first and last joined by a dash; wins over the registry value"},
    {"quorvel.media.kt.dhcp", B, "true", no, no,
     "When true, the KeyTrunk board port takes its address by DHCP"},
    {"quorvel.media.kt.ipAddress", S, nullptr, no, no,
     "Static IPv4 address of the KeyTrunk board port"},
    {"quorvel.media.kt.netmask", S, nullptr, no, no,
     "Static netmask of the KeyTrunk board port"},
    {"quorvel.media.kt.defaultIPGateway", S, nullptr, no, no,
     "Static default IP gateway of the KeyTrunk board port"},
    {"quorvel.media.kt.forkBeforeMedia", B, "false", no, no,
     "When true, the KeyTrunk engine forks the stream before media starts; for testing only"},
    {"quorvel.media.kt.dtmfInbandToneGeneration.enable", B, "true", no, no,
     "When true, DTMF events are played as in-band tones towards the PSTN"},
    {"quorvel.media.kt.dtmfRelayAsRTP.enable", B, "true", no, no,
     "When true, inbound PSTN DTMF is relayed as RTP events"},
    {"quorvel.media.ec.resetMode", B, "false", no, no,
     "When true, the echo canceller is reset at the start of each call"},
    {"quorvel.media.DummyRtpMediaEngine.startFailure", B, "false", no, no,
     "When true, the dummy RTP media engine fails to start; for testing"},
    {"quorvel.media.DummyRtpMediaEngine.capacityFailure", B, "false", no, no,
     "When true, the dummy RTP media engine reports no capacity; for testing"},
    {"quorvel.media.DummyRtpMediaEngine.mixingSupported", B, "false", no, no,
     "When true, the dummy RTP media engine claims to mix streams; for testing"},
    {"quorvel.media.CallSM.txDontWaitForPeer", B, "false", no, no,
     "When true, a transmit side starts without waiting for a receive side among its peers"},
    {"quorvel.media.rxStartTimeoutMs", I, "5000", no, no,
     "Milliseconds a receive side waits for the engine to start it"},
    {"quorvel.media.audioToneDirectory", S, nullptr, no, no,
     "Folder of the audio files of the tones"},
    {"quorvel.media.hostbased.reuseSSRC", B, "false", no, no,
     "When true, the host-based engine keeps the SSRC of a stream across restarts"},
    {"quorvel.media.kt.ec.enable", B, "true", no, no,
     "When true, the KeyTrunk echo canceller is on"},
    {"quorvel.media.kt.ec.enableNLP", B, "true", no, no,
     "When true, the non-linear processor of the KeyTrunk echo canceller is on"},
    {"quorvel.media.dialogic.ec.enable", B, "true", no, no,
     "When true, the Dialogic echo canceller is on"},
    {"quorvel.media.dialogic.ec.enableNLP", B, "false", no, no,
     "When true, the non-linear processor of the Dialogic echo canceller is on"},
    {"quorvel.media.dialogic.ec.numTaps", I, "128", no, no,
     "Number of taps of the Dialogic echo canceller"},
    {"quorvel.media.pika.ctBusTimeSlots", S, nullptr, no, no,
     "CT-bus time slots reserved for the analog board engine, first and last joined by a dash"},
    {"quorvel.media.pika.ec.enable", B, "true", no, no,
     "When true, the echo canceller of the analog board is on"},
    {"quorvel.media.pika.useRTPAPI", B, "true", no, no,
     "When true, the analog board engine uses the board's RTP interface"},
    {"quorvel.media.pika.numberPlayBuffer", I, "2", no, no,
     "Number of play buffers of an analog board channel"},
    {"quorvel.media.pika.toneGeneration", B, "true", no, no,
     "When true, the analog board generates the tones"},
    {"quorvel.media.dialogic.ipmDeviceRange", S, "all", no, no,
     "Specifies which IP Media Library devices are opened by the IPML Media Engine. Supported values : all or a range such as 1:6. This parameter is useful when HMP resources need to be shared with non-quorvel applications."},
    {"quorvel.media.dialogic.voiceBoardRange", S, "all", no, no,
     "Specifies which Dialogic Voice Board(s) are opened. Supported values : all or a range such as 1:6. This parameter is useful when HMP resources need to be shared with non-quorvel applications."},
    {"quorvel.media.kt.playerStatistics", B, "false", no, no,
     "When true, the KeyTrunk players log their statistics"},
    {"quorvel.media.kt.ec.mode", S, "enable", no, no,
     "Mode of the KeyTrunk echo canceller: enable, reset or speech-recognition"},
    {"quorvel.media.kt.ec.toneDisabler.mode", S, "software", no, no,
     "Specifies the type of echo-cancellation tone disabler. Valid values are: hardware, software or disable"},
    {"quorvel.media.kt.ec.toneDisabler.sw.action", S, "ec", no, no,
     "What the software tone disabler turns off: ec or nlp"},
    {"quorvel.media.kt.ec.toneDisabler.sw.condition", S, "cedwpr", no, no,
     "Tones that trigger the software tone disabler: ced, cedwpr, cng, separated by commas or blanks"},
    {"quorvel.media.kt.useInternalCTBusTimeslot", B, "true", no, no,
     "Specifies if doduredov media should use internally a CT bus timeslot for its connection. Required for recording but lessens the maximum number of calls that can be made on a given Doduredov card."},
    {"quorvel.media.ip.tos", I, "184", no, no,
     "IP type-of-service byte of sent RTP packets"},
    {"quorvel.media.ethernet.8021pq.VoiceUserPriority", I, nullptr, no, no,
     "802.1p user priority of voice packets"},
    {"quorvel.media.ethernet.8021pq.DataUserPriority", I, nullptr, no, no,
     "802.1p priority of signalling packets"},
    {"quorvel.media.ethernet.8021pq.vlanId", I, nullptr, no, no,
     "802.1Q VLAN identifier of sent frames"},
    {"quorvel.media.kt.port", S, "A", no, no,
     "KeyTrunk board port used: A or B"},
    {"quorvel.media.rtp.rfc2833DefaultPayloadType", I, "101", no, no,
     "Specifies the default RTP payload type used for RFC 2833 event.", 96, 127},
    {"quorvel.media.kt.ec.advancedParms.fSinEnableDcOffsetRemoval", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fRinEnableDcOffsetRemoval", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fRinEnableLevelControl", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fRinEnableALC", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fRinEnableHLC", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fRoutEnableNoiseReduction", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fSoutEnableLevelControl", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fSoutEnableALC", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fSoutEnableNLE", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fSoutEnableANR", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fEnableTailDisplacement", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.fEnableAcousticEcho", B, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lRinLevelControlGainDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lRinALCTargetDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lRinHLCThresholdDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lSoutLevelControlGainDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lSoutALCTargetDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.ulSoutALEGainDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.ulSoutNLEGainDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lSoutAnrEnhancementDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.ulSoutAnrVoiceNoiseSegregation", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.ulTailDisplacement", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.ulNonLinearityBehaviorA", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.ulNonLinearityBehaviorB", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lDefaultErlDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.kt.ec.advancedParms.lAecDefaultErlDb", I, nullptr, no, no,
     "Doduredov advanced echo parameter. See Doduredov documentation for details"},
    {"quorvel.media.defaultCtBusAudioFormat", S, nullptr, no, no,
     "Define the default audio format encoding on the ct bus"},
    {"quorvel.media.debug.ipml.resources", B, "false", no, no,
     "When true, the IP media device resources are logged"},
    {"quorvel.media.debug.ipml.enableIpmClose", B, "false", no, no,
     "Invoke ipm_Close() when exiting gateway - not done on HMP 3.0 su233 since it freezes"},
    {"quorvel.media.EndpointSM.stopTimeoutSec", I, "300", no, no,
     "The maximum allowed time to stop an endpoint"},
    {"quorvel.pstn.dialogic.GTDConfigFilename", S, nullptr, no, no,
     "File of the global tone definitions"},
    {"quorvel.media.postConnectToneRelay.configFilename", S, nullptr, no, no,
     "File of the tones relayed as RFC 2833 events after the call is connected"},
    {"quorvel.media.PSTNEngine.doPostConnectToneRelay", B, "false", no, no,
     "When true, tones detected on the PSTN after the call is connected are relayed"},
    {"quorvel.gw.ws.blockingTimeMs", I, "1000", no, no,
     "Milliseconds the OAM web service waits for a request before it checks for a stop"},
    {"quorvel.oam.webServicePort", I, "18081", no, no,
     "TCP port of the OAM web service"},
    {"quorvel.oam.webServiceIpAddress", S, nullptr, no, no,
     "Address on which the OAM web service listens; all interfaces when unset"},
    {"quorvel.oam.webServiceMaxRequestBytes", I, "1048576", no, no,
     "Largest request body the OAM web service reads; larger requests are refused with 413"},
    {"quorvel.oam.webServiceCommandTimeoutMs", I, "1000", no, no,
     "Milliseconds the OAM web service waits for the OAM manager to execute one command or read one OM"},
    {"quorvel.pstn.BoardSimulator.mode", S, nullptr, no, no,
     "Mode of the board simulator: master or slave"},
    {"quorvel.pstn.BoardSimulator.numChannel", I, nullptr, no, no,
     "Number of channels of the board simulator"},
    {"quorvel.pstn.BoardSimulator.master.configFilename", S, nullptr, no, no,
     "Configuration file of the board simulator master"},
    {"quorvel.pstn.BoardSimulator.slave.inactivityTimeoutMs", I, nullptr, no, no,
     "Milliseconds of inactivity after which a board simulator slave stops"},
    {"quorvel.pstn.BoardSimulator.slave.scriptFilename", S, nullptr, no, no,
     "Script file of a board simulator slave"},
    {"quorvel.voip.SlaveVoipTestSim.inactivityTimeout", I, nullptr, no, no,
     "Inactivity time-out of the VoIP test simulator slave"},
    {"quorvel.test.JThread.blockingTimeMs", I, "1000", no, no,
     "Milliseconds a test thread blocks in one wait"},
    {"quorvel.test.JThread.signalingWaitTimeMs", I, "1000", no, no,
     "Milliseconds a test thread waits for a signal"},
    {"quorvel.recorder.outputDirectory", S, nullptr, no, no,
     "Folder of the recorded files"},
    {"quorvel.recorder.outputDirectory.dateTime", B, "true", no, no,
     "When true, recordings go into year, month, day and hour subfolders"},
    {"quorvel.recorder.warnDiskSpaceLeftMB", I, "1", no, no,
     "Free disk space in MB below which the recorder warns"},
    {"quorvel.recorder.stopTakingCallsDiskSpaceLeftMB", I, "1", no, no,
     "Free disk space in MB below which the recorder takes no more calls"},
    {"quorvel.recorder.fileWriteBlockSize", I, "1024", no, no,
     "Bytes written to a recording file at once"},
    {"quorvel.recorder.rtpSocketRcvBufSize", I, "8192", no, no,
     "Receive buffer size of the recorder's RTP sockets in bytes"},
    {"quorvel.recorder.jitterBufferPacketCapacity", I, "150", no, no,
     "RTP packets held by the recorder's jitter buffer"},
    {"quorvel.recorder.fileIOQueueSize", I, "16384", no, no,
     "Bytes queued for writing to the recording files"},
    {"quorvel.recorder.RTPRecvBufferBytes", I, "8192", no, no,
     "Size of the buffer of one RTP receive in bytes"},
    {"quorvel.recorder.RTPSelectSleepMs", I, "20", no, no,
     "Milliseconds the recorder waits for RTP packets in one poll"},
    {"quorvel.rtp.encodingList", S, nullptr, no, no,
     "Ordered list of the accepted RTP encoding names (RFC 3551)"},
    {"quorvel.tsrecorder.deviceConfigFile", S, nullptr, no, no,
     "Full file path for the recorder device configuration"},
    {"quorvel.tsrecorder.recordDirectory", S, nullptr, no, no,
     "Folder under which the recorder writes its files; default, the folder it runs in"},
    {"quorvel.tsrecorder.client.webServiceURL", S, nullptr, no, no,
     "URL of the time-slot recorder's web service; time-slot recording is off when unset"},
    {"quorvel.tsrecorder.client.outputDirectory", S, nullptr, no, no,
     "Folder where the time-slot recorder writes its files"},
    {"quorvel.tsrecorder.client.outputDirectory.dateTime", B, "true", no, no,
     "When true, time-slot recordings go into year, month, day and hour subfolders"},
    {"quorvel.tsrecorder.client.record.pstn.in", B, "false", no, no,
     "Is the audio coming from the pstn recorded (tsrecorder.client.webServiceURL must be set)"},
    {"quorvel.tsrecorder.client.record.pstn.out", B, "false", no, no,
     "Is the audio going to the pstn recorded (tsrecorder.client.webServiceURL must be set)"},
    {"quorvel.b2bua.doDlgcCPD", B, "true", no, no,
     "When true, the back-to-back user agent runs Dialogic call progress detection"},
    {"quorvel.b2bua.doRecording", B, "true", no, no,
     "When true, the back-to-back user agent records the calls"},
    {"quorvel.cpd.dialogic.debugAudio.output.directory", S, nullptr, no, no,
     "Folder where call progress detection writes its audio for debugging"},
    {"quorvel.cpd.dialogic.DxPlay.GainDB", I, nullptr, no, no,
     "Gain in dB of the audio that call progress detection plays"},
    {"quorvel.curl.followRedirect", B, "true", no, no,
     "When true, HTTP fetches follow redirections"},
    {"quorvel.curl.maxRedirect", I, "10", no, no,
     "Maximum number of redirections an HTTP fetch follows"},
    {"quorvel.curl.maxFileDescriptorActive", I, "64", no, no,
     "Maximum number of sockets of HTTP fetches in use at once"},
    {"quorvel.curl.maxPollingTimeMs", I, "100", no, no,
     "Milliseconds the URL fetcher waits in one poll of its sockets"},
    {"quorvel.curl.maxBodySizeKB", I, "4096", no, no,
     "Largest response body an HTTP fetch takes, in KB; a larger one fails the fetch"},
};

// The catalogue: a trie keyed by the words of the dotted names; prefixes of
// declared names hold empty (UNDEF) records.
class ParamDefs : public ParameterInfoDB,
                  public ACE_Cleanup,
                  public Trie<std::string, ParameterInfo, LMHashFcn<std::string>> {
public:
  ParamDefs();

  // Finds parameters by regular expression. The type of the second argument selects between the
  // two overloads: a vector asks for a pattern search, a single ParameterInfo for an exact name.
  // Returns false when out ends up empty.
  bool retrieve(const char* pattern, std::vector<NamedParameterInfo>& out) const override;
  // Copies the record of one exactly spelled name into info. A name that is only the beginning of
  // declared names, such as quorvel.pstn, counts as unknown.
  bool retrieve(const char* name, ParameterInfo& info) const override;
  // Fills in defaults for parameters the configuration leaves unset and warns about values of the
  // wrong type. Values already set are not changed.
  void addDefaultsToConfig(Configuration& config) const override;
  // Returns true when at least one deprecated parameter is set, after a warning for each of them.
  // Expects a configuration without the defaults filled in, since quorvel.sip.userAgentPort, for
  // one, is deprecated and has a default.
  bool warnOnDeprecated(const ROConfiguration& config) const override;
  // Returns false when at least one int value lies outside its declared bounds. Parameters that
  // are unset or hold another type pass.
  bool checkRanges(const ROConfiguration& config) const override;
  // Returns true only for a declared name. On false, closest is a suggestion for a message and may
  // be empty; it must not be taken as the name that was meant.
  bool validateParamName(const char* name, std::string& closest) const override;
  // Changes value in place to the declared type where a conversion exists. Returns false, with
  // value as it was, when there is none.
  bool convertToDeclaredType(const char* name, ParameterValue& value) const override;

  QUORVEL_STATIC_MEM_ACCOUNT("ParamDefs")

private:
  // Adds one row to the trie. Called from the constructor alone, which is why the const methods
  // can hand out pointers and references to records without the trie changing under them.
  void declareParam(const Declaration& declaration);
  // Returns a pointer into the trie, owned by the catalogue and good for as long as it lives, or
  // null for a name that is not declared. The other methods use it so that prefix nodes are told
  // apart from parameters in one place.
  const ParameterInfo* lookup(const char* name) const;
  // Calls visit(name, info) for every declared parameter, in trie order.
  template <class Visit>
  void forEachDeclared(Visit visit) const;
};

// Loads the whole table before anyone can see the object. The table consists of constants and is
// therefore initialized before any code runs, so this works even while the library is still
// loading.
ParamDefs::ParamDefs() {
  // ACE deletes the registered object at exit through its ACE_Cleanup base, so a ParamDefs must be
  // made with new. The cast names that base because the class has several.
  ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this));
  // The order of rows does not matter to the trie: a name and a longer name that begins with it
  // can come in either order, which declareParam settles when it inserts.
  for (const Declaration& declaration : s_declarations) declareParam(declaration);
}

void ParamDefs::declareParam(const Declaration& declaration) {
  // Inserted with this type, the row could not be told from a prefix node, and lookup and
  // forEachDeclared would pass over it anyway.
  if (declaration.type == ParameterValue::UNDEF_TYPE) return;
  std::vector<std::string> words;
  // The name becomes one key per word, so quorvel.sip.TimerT1 is stored under quorvel, then sip,
  // then TimerT1, and shares the first two nodes with quorvel.sip.TimerT2.
  ParameterTrie::keyStringToKeyVector(declaration.name, words);

  ParameterInfo paramInfo;
  paramInfo.m_type = declaration.type;
  if (declaration.defaultText != nullptr) {
    // With UNDEF_TYPE given, the text itself decides the type of the value. That makes the
    // comparison below a real test of the row: passing the declared type here would leave nothing
    // to compare.
    paramInfo.m_defaultValue.initFromText(declaration.defaultText, ParameterValue::UNDEF_TYPE, true);
    // Catches rows whose default does not read as the declared type, such as an int row with the
    // default "true".
    if (paramInfo.m_type != paramInfo.m_defaultValue.getType()) {
      // Logged before the assertion because the assertion's own text does not say which row is
      // wrong. If the process goes on after it, the record is still inserted, with its declared
      // type and the mismatched default.
      QUORVEL_ERROR(parameterInfoLogger(), "parameter " << declaration.name << " default value type mismatch");
      QUORVEL_ASSERT_LOG(paramInfo.m_type == paramInfo.m_defaultValue.getType(), parameterInfoLogger());
    }
  }
  paramInfo.m_bRunTimeSettable = declaration.runTimeSettable;
  paramInfo.m_bDeprecated = declaration.deprecated;
  // A std::string must not be built from a null pointer, so a missing description becomes an empty
  // one.
  paramInfo.m_strDescription = declaration.description != nullptr ? declaration.description : "";
  // The bounds are copied whatever the type; checkRanges leaves values that are not ints alone.
  paramInfo.m_iMinimum = declaration.minimum;
  paramInfo.m_iMaximum = declaration.maximum;

  // The result is a position and a flag that is true when the record was newly stored. The flag is
  // false when a node with this key is already there, and the lines below find out why.
  const auto insertionResult = insert(words, paramInfo);
  QUORVEL_ASSERT_LOG(insertionResult.first != end(), parameterInfoLogger());
  // The usual case: no node existed for the full name, and the record is in place.
  if (insertionResult.second) return;
  // A node that exists already has to be an empty one, left there when a longer name was inserted
  // first. If quorvel.infra.coreDump.writeOnCrash.path came before
  // quorvel.infra.coreDump.writeOnCrash, the shorter name would find such a node. Any other type
  // means that two rows have the same name.
  QUORVEL_ASSERT_LOG(insertionResult.first->data().m_type == ParameterValue::UNDEF_TYPE, parameterInfoLogger());
  // Tested again because a failed assertion may only be logged. An empty node takes the record and
  // keeps the longer names below it; a duplicate row is dropped and the first one stays.
  if (insertionResult.first->data().m_type == ParameterValue::UNDEF_TYPE) insertionResult.first->data() = paramInfo;
}

// Splits the name with the same function that declareParam uses, so both arrive at the same keys.
// The cost depends on the number of words in the name, not on the size of the table.
const ParameterInfo* ParamDefs::lookup(const char* name) const {
  std::vector<std::string> words;
  ParameterTrie::keyStringToKeyVector(name, words);
  // Null when the words lead to no node at all, for instance because of a misspelled last word.
  const Trie* node = fastFind(words.cbegin(), words.cend());
  // Finding a node is not enough: quorvel.sip leads to one, but its type is UNDEF_TYPE because no
  // parameter has that name, so null is returned for it too.
  return node != nullptr && node->data().m_type != ParameterValue::UNDEF_TYPE ? &node->data() : nullptr;
}

// Walks all nodes, skips those that are only prefixes and hands over the rest one by one. The
// visitor cannot stop the walk; a return inside it merely moves on to the next parameter. The
// words are hashed in the trie, so callers must not count on getting the names in table or
// alphabetical order.
template <class Visit>
void ParamDefs::forEachDeclared(Visit visit) const {
  // One string serves the whole walk and is overwritten for each parameter. A visitor that wants
  // to keep the name has to copy it, as validateParamName does when it assigns to closest.
  std::string name;
  for (auto it = begin(); it != end(); ++it) {
    // Prefix nodes have no default, description or bounds of their own, so visitors would
    // otherwise see parameters that nobody declared.
    if (it->data().m_type == ParameterValue::UNDEF_TYPE) continue;
    // The records do not hold their names, so the dotted form is put together again from the words
    // on the path to the node.
    ParameterTrie::keyVectorToKeyString(it.key(), name);
    visit(name, it->data());
  }
}

// Looks the name up once and copies the record, so the caller can change its copy without touching
// the catalogue.
bool ParamDefs::retrieve(const char* name, ParameterInfo& info) const {
  const ParameterInfo* found = lookup(name);
  if (found == nullptr) {
    // Wipes what the caller had in info, so that a caller who ignores the result does not go on
    // with the record of an earlier call. valueOrDefault ignores it.
    info.reset();
    return false;
  }
  info = *found;
  return true;
}

// Tests the expression against every declared name and collects copies of the records that match,
// each with its name. Errors from the expression are logged and not passed on, so callers need not
// catch them.
bool ParamDefs::retrieve(const char* pattern, std::vector<NamedParameterInfo>& out) const {
  TraceScope scope(parameterInfoLogger(), "ParamDefs::retrieve");
  // Done before the expression is compiled, so that results of an earlier call are gone even when
  // the pattern is refused.
  out.clear();
  // A pattern can be refused when it is compiled, or give up during a search
  // (too complex, or out of room for backtracking): either way it finds
  // nothing.
  try {
    // Compiled once for the whole walk, and inside the try block because a malformed pattern makes
    // the constructor throw.
    const BoostRegex expression(pattern);
    forEachDeclared([&](const std::string& name, const ParameterInfo& info) {
      // A search, not a full match, so part of a name is enough: TimerT finds quorvel.sip.TimerT1
      // and quorvel.sip.TimerT2. An unescaped dot stands for any character, and a pattern needs ^
      // and $ to stand for a whole name.
      if (BoostRegex::regex_search(name, expression)) out.emplace_back(info, name);
    });
  } catch (const std::runtime_error& error) {
    QUORVEL_ERROR(parameterInfoLogger(), error.what());
    // Drops the matches found before the search gave up. A partial list would look like a complete
    // answer to the caller.
    out.clear();
  }
  // False covers both a pattern that matches nothing and one that failed; only the log tells them
  // apart.
  return !out.empty();
}

// Visits each declared parameter and deals with three cases: unset, set with the wrong type, and
// set correctly, where nothing happens. The walk goes over the catalogue and not over config, so
// adding parameters to config does not disturb it.
void ParamDefs::addDefaultsToConfig(Configuration& config) const {
  TraceScope scope(parameterInfoLogger(), "ParamDefs::addDefaultsToConfig");
  // Shared by all visits to save making a new value each time. This needs getParameter to leave it
  // undefined for an unset name; otherwise the value of the previous parameter would be taken for
  // this one.
  ParameterValue value;
  forEachDeclared([&](const std::string& name, const ParameterInfo& info) {
    config.getParameter(name.c_str(), value);
    if (!value.defined()) {
      // Both tests are needed, because many rows have no default. After this call
      // quorvel.curl.maxRedirect is 10 if it was unset, while quorvel.gw.ringTimeoutMs stays
      // unset.
      if (info.m_defaultValue.defined()) config.setParameter(name.c_str(), info.m_defaultValue);
    } else if (value.getType() != info.m_type) {
      // Only a warning: the value stays in the configuration with the type it has. A value passed
      // through convertToDeclaredType beforehand avoids it where a conversion exists, as for
      // quorvel.gw.routing.cacheCallRateThreshold given as 1, an int where a float is declared.
      QUORVEL_WARN(parameterInfoLogger(), "ParamDefs::addDefaultsToConfig"
                                              << " : parameter " << name << " with value " << value
                                              << " should be of type " << ParameterValue::getTypeAsString(info.m_type)
                                              << ", not " << ParameterValue::getTypeAsString(value.getType()));
    }
  });
}

// Goes through the whole catalogue instead of stopping at the first hit, so one run names all
// deprecated parameters that have to be replaced.
bool ParamDefs::warnOnDeprecated(const ROConfiguration& config) const {
  TraceScope scope(parameterInfoLogger(), "ParamDefs::warnOnDeprecated");
  bool found = false;
  forEachDeclared([&](const std::string& name, const ParameterInfo& info) {
    // Tests the flag first, so the configuration is asked only about the few deprecated names.
    // Whether the value equals the default makes no difference; being defined is what counts.
    if (!info.m_bDeprecated || !config.parameterDefined(name.c_str())) return;
    // The description follows as a sentence of its own; for quorvel.media.audioFormat it reads
    // "Use parameter rtp.encodingList".
    QUORVEL_WARN(parameterInfoLogger(), "Parameter " << name << " is deprecated. " << info.m_strDescription);
    found = true;
  });
  // The decision what to do about it is left to the caller; nothing is removed from the
  // configuration.
  return found;
}

// Reports each value out of bounds before it returns, so that a configuration with several
// mistakes can be corrected in one go. It may run before or after addDefaultsToConfig, since the
// defaults of the rows with bounds lie inside them.
bool ParamDefs::checkRanges(const ROConfiguration& config) const {
  TraceScope scope(parameterInfoLogger(), "ParamDefs::checkRanges");
  bool inRange = true;
  // Reused from visit to visit like the one in addDefaultsToConfig, with the same need for
  // getParameter to leave it undefined when a name is unset.
  ParameterValue value;
  forEachDeclared([&](const std::string& name, const ParameterInfo& info) {
    // Skips rows without bounds before the configuration is read.
    if (!info.hasRange()) return;
    config.getParameter(name.c_str(), value);
    // The order of the two tests matters: the cast to int is reached only for a value that is an
    // int. An unset parameter has another type and leaves here, as does a value of the wrong type,
    // which addDefaultsToConfig warns about.
    if (value.getType() != ParameterValue::INT_TYPE || info.inRange(static_cast<int>(value))) return;
    // Both bounds are part of the range. For quorvel.gw.routingRulesFetchTimeoutSec with 1..600, a
    // value of 0 or 601 is reported, while 1 and 600 pass.
    QUORVEL_ERROR(parameterInfoLogger(), "Parameter " << name << " = " << value << " is out of its range "
                                                      << info.m_iMinimum << ".." << info.m_iMaximum);
    // Only ever set to false, so a later good value cannot hide an earlier bad one.
    inRange = false;
  });
  return inRange;
}

// Tries the exact name first, and only for an unknown one measures the edit distance to every
// declared name. That makes a miss far more costly than a hit, which suits a check of
// configuration names but not a frequent call.
bool ParamDefs::validateParamName(const char* name, std::string& closest) const {
  if (lookup(name) != nullptr) {
    closest = name;
    return true;
  }
  // Emptied before the length test, so that a name too long to compare returns without a
  // suggestion instead of with the caller's old text.
  closest.clear();
  // Far from every declared name, and its edit table would be huge.
  if (std::strlen(name) > ParameterTrie::max_name_length) return false;
  LevinsteinDistanceComputer computer;
  // Needed as an argument of the distance computer; what it receives is not used here.
  std::string script;
  // Starts at the largest value, so the first declared name with a smaller distance becomes the
  // candidate.
  unsigned int best = UINT_MAX;
  forEachDeclared([&](const std::string& declared, const ParameterInfo&) {
    // Compares whole dotted names and not single words, so a missing prefix counts as heavily as
    // the same number of wrong letters elsewhere.
    const unsigned int distance = computer(name, declared.c_str(), script, UINT_MAX).getValue();
    // Strictly less, so among equally close names the one visited first stays. quorvel.sip.TimerT3
    // is one letter away from both quorvel.sip.TimerT1 and quorvel.sip.TimerT2, and the order of
    // the trie decides which is suggested.
    if (distance < best) {
      best = distance;
      closest = declared;
    }
  });
  // The name is unknown however close the suggestion is, even at a distance of one letter.
  return false;
}

// Allows two conversions, int to float and anything to string. Others, such as float to int or
// string to bool, are refused, because they could lose part of the value or have no clear meaning.
bool ParamDefs::convertToDeclaredType(const char* name, ParameterValue& value) const {
  const ParameterInfo* info = lookup(name);
  // An undeclared name also returns true with the value untouched, because there is no type to
  // hold it to. True therefore does not show that the name exists; validateParamName tells that.
  if (info == nullptr || value.getType() == info->m_type) return true;
  // Covers a whole number written for a float parameter: 1 for quorvel.media.hostbased.Tx.gainDB
  // is read as an int and becomes 1.0.
  if (info->m_type == ParameterValue::FLOAT_TYPE && value.getType() == ParameterValue::INT_TYPE) {
    // The inner cast takes the int out of the value and the outer one makes it a float, which also
    // changes the stored type. A float holds whole numbers exactly up to 16777216; above that the
    // result may be rounded.
    value = static_cast<float>(static_cast<int>(value));
    return true;
  }
  // Covers text that happens to look like another type, for example a version given as 3 for
  // quorvel.sip.userAgent.version, which is declared as a string.
  if (info->m_type == ParameterValue::STRING_TYPE) {
    std::ostringstream text;
    // The text comes from the value's own stream output, not from what was written in the
    // configuration.
    text << value;
    value = text.str();
    return true;
  }
  // Names both types, so the message alone is enough to correct the setting. The value keeps its
  // old type, and the caller decides whether to go on with it.
  QUORVEL_WARN(parameterInfoLogger(), "Parameter " << name << " has type " << ParameterValue::getTypeAsString(value.getType())
                                                   << " but should be " << ParameterValue::getTypeAsString(info->m_type));
  return false;
}

}  // namespace

// The static is set up on the first call, and the language makes other threads that call at that
// moment wait until it is ready. Later calls return the same object, which callers must not
// delete.
const ParameterInfoDB& ParameterInfoDB::getInstance() {
  // Only the pointer is static. The object itself has to come from new, because the cleanup
  // registered in its constructor deletes it, and a static object would then be destroyed twice.
  static const ParamDefs* const instance = new ParamDefs();
  return *instance;
}

// Reads one parameter without needing the defaults in the configuration, so it works on a
// read-only one and before addDefaultsToConfig has run. For quorvel.curl.maxBodySizeKB it returns
// the configured value, or 4096 when there is none. The type of a configured value is not checked
// here.
ParameterValue valueOrDefault(const ROConfiguration& config, const char* name) {
  ParameterValue value;
  config.getParameter(name, value);
  // A configured value wins even when it equals the default or has another type than the declared
  // one.
  if (value.defined()) return value;
  ParameterInfo info;
  // The result can be ignored: for an unknown name info has been reset and its default is
  // undefined, which is also what a declared parameter without a default gives. The caller sees no
  // difference between the two and has to test defined() where either can happen.
  ParameterInfoDB::getInstance().retrieve(name, info);
  return info.m_defaultValue;
}

namespace {
// Built while the library loads, before any thread can ask for it.
[[maybe_unused]] const ParameterInfoDB& s_catalogueAtLoad = ParameterInfoDB::getInstance();
}  // namespace

}  // namespace Quorvel
