// Received datagrams per second through the SIP transport's receive path to
// a client transaction: parse, stamp, key and route, injected in process
// (no socket, no dispatcher thread), so the figure is the stack's own work.
#include <string>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "KvByteArrayInputStream.h"
#include "KvDatagramPacket.h"
#include "KvDatagramSocket.h"
#include "KvSipClientTransaction.h"
#include "KvSipTransactionManager.h"
#include "KvSipTransportLayer.h"
#include "KvThread.h"

namespace {

// Shared by the request and the response, since a client transaction is matched by its Via branch.
// It must stay above kResponse, whose initialiser reads it: within one source file, statics are
// initialised in the order of their definitions.
const std::string kBranch = "z9hG4bKbench";

std::string optionsText(unsigned port) {
  return "OPTIONS sip:peer@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=" +
         kBranch + "\r\nFrom: <sip:gw@127.0.0.1>;tag=gw\r\nTo: <sip:peer@127.0.0.1>\r\nCall-ID: bench\r\n"
         "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Branch, CSeq, Call-ID and From tag repeat those of optionsText, so a change to one text must be
// made in the other too. Only the To tag is new, as the answering side adds it.
const std::string kResponse =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=" + kBranch +
    "\r\nFrom: <sip:gw@127.0.0.1>;tag=gw\r\nTo: <sip:peer@127.0.0.1>;tag=peer\r\nCall-ID: bench\r\n"
    "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

// The text must hold a request, because the parsed message is handed on as a KvSipRequest. The
// byte array is held in a handle until the parse is over, as the stream reads from it.
KvHandle<KvSipRequest> parsedRequest(const std::string& text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
  KvByteArrayInputStream stream(bytes.get(), 0, bytes->length());
  return KvHandle<KvSipRequest>(KvSipMessage::sConstructFrom(stream));
}

void BM_ReceiveToClientTransaction(benchmark::State& state) {
  Quorvel::Logger().setLogLevel(Quorvel::WARN);
  const KvInetAddress here("127.0.0.1", 0);
  KvSipTransportLayer& layer = KvSipTransportLayer::sGetInstance();
  KvSipTransactionManager::sGetInstance();
  // The request goes to a socket that never answers; no retransmission
  // falls within the run.
  KvHandle<KvDatagramSocket> silent = new KvDatagramSocket(0, here, false, 0);
  // A static of the manager, so it holds for the whole process and is not put back after the run.
  // It is set before sendRequest, which starts the transaction.
  KvSipTransactionManager::m_T1 = 3600000;
  // Port 0 let the system choose the silent socket's port; the layer listens on the next one, so a
  // silent socket on 40000 gives 40001.
  layer.addListenPort(silent->getLocalPort() + 1, KvSocketImpl::UDP, here);
  KvHandle<KvSipClientTransaction> transaction(
      new KvSipClientTransaction(parsedRequest(optionsText(silent->getLocalPort())), nullptr));
  transaction->sendRequest(nullptr, nullptr);
  // Nothing is received on this socket; it only stands as the sender of the notification.
  KvHandle<KvDatagramSocket> source = new KvDatagramSocket(0, here, false, 0);
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(kResponse.size()), kResponse.data());
  for (auto _ : state) {
    // A new packet for each pass, as for a received datagram, so its allocation is timed; the
    // response bytes are shared by all passes. Port 5060 is the one in the Via header.
    KvHandle<KvDatagramPacket> packet(
        new KvDatagramPacket(bytes.get(), 0, bytes->length(), here, 5070, here, 5060));
    // Each pass delivers the same 200, so from the second pass on the transaction is given a
    // repeat of its final response.
    layer.onNotification(source.get(), packet.get());
  }
  state.SetItemsProcessed(state.iterations());
  KvSipTransactionManager::sRemoveTransaction(transaction);
  source->close();
  silent->close();
}
BENCHMARK(BM_ReceiveToClientTransaction);

}  // namespace

// An own main, because the stack's threads have to be shut down after the last benchmark and
// before the process ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  KvThread::sShutdown();
  return 0;
}
