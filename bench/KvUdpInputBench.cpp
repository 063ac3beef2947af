// Datagrams per second from a loopback client through the SIP stack's UDP
// input: the socket's observer thread, the UDP input dispatcher and its
// workers, to an observer that counts them. The client keeps a bounded
// number in flight, so the loopback never drops one.
#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "KvDatagramSocket.h"
#include "KvMonitorThread.h"
#include "KvObserver.h"

namespace {

class CountingObserver : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override {
    std::lock_guard<std::mutex> guard(m_Mutex);
    ++m_Count;
    m_Changed.notify_all();
  }
  void waitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [&] { return m_Count >= count; });
  }

private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  uint64_t m_Count = 0;
};

void BM_UdpInputDispatch(benchmark::State& state) {
  Quorvel::Logger().setLogLevel(Quorvel::WARN);
  const KvInetAddress here("127.0.0.1", 0);
  const auto window = static_cast<uint64_t>(state.range(0));
  KvHandle<KvDatagramSocket> socket = new KvDatagramSocket(0, here, false, 0);
  KvHandle<CountingObserver> observer = new CountingObserver;
  socket->attachObserver(observer);
  KvMonitorThread::sMonitorObservable(socket.get());
  KvHandle<KvDatagramSocket> client = new KvDatagramSocket(0, here, false, 0);
  const char text[] = "REGISTER sip:bench SIP/2.0\r\nContent-Length: 0\r\n\r\n";
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(sizeof text - 1, text);
  KvHandle<KvDatagramPacket> packet =
      new KvDatagramPacket(bytes.get(), 0, 0, here, socket->getLocalPort(), KvInetAddress(), 0);
  uint64_t sent = 0;
  for (auto _ : state) {
    if (sent >= window) observer->waitFor(sent - window + 1);
    client->send(packet.get());
    ++sent;
  }
  observer->waitFor(sent);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  socket->detachObserver(observer);
  socket->close();
  client->close();
}
BENCHMARK(BM_UdpInputDispatch)->Arg(16)->Arg(128)->UseRealTime();

}  // namespace
