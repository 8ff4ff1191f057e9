// echohost: C-ECHO through the control, as a host makes it: the control created by its ProgID
// through the registry (registered beforehand with regsvr), then StartEchoSCU. For the echo
// benchmark (bench/echo).
//
//   echohost PEER_HOST PEER_PORT CALLED_AE [CALLING_AE]
//       one echo, then the control released and the program ends (the whole program is timed
//       against one echoscu). Prints "echo: ok" or "echo: failed"; exit code 0 when the peer
//       answered, 1 when not, 2 bad usage.
//   echohost --serve PEER_HOST PEER_PORT CALLED_AE [CALLING_AE]
//       the control created once, then one echo for every line read from standard input (its
//       text is not looked at), as a running host calls it; for each one line "echo: ok US" or
//       "echo: failed US", US the wall time of the StartEchoSCU call in microseconds
//       (CLOCK_MONOTONIC around it), flushed at once. At the end of the input the control is
//       released; exit code 0 when every peer answered, 1 when not (or the control could not be
//       created), 2 bad usage.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "control/Quillonx.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/win/messagebox.h"

namespace {

using com::Bstr;
using com::ComPtr;

struct Peer {
  std::string host;
  int32_t port = 0;
  std::string called;
  std::string calling;
};

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ComPtr<IQuillon> CreateControl() {
  // A failed precondition shows a message box; here it is a line on stderr.
  win::SetMessageBoxHandler([](const win::MessageBoxRequest& box) {
    std::fprintf(stderr, "message box: %s: %s\n", box.caption.c_str(), box.text.c_str());
    return win::IDOK;
  });
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"Quillonx.Quillon", &clsid);
  ComPtr<IQuillon> q;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillon, q.outVoid());
  if (FAILED(hr)) {
    std::fprintf(stderr, "echohost: the control cannot be created: 0x%08x\n", static_cast<unsigned>(hr));
    return {};
  }
  q->put_OCXLanguage(1);  // English message boxes
  return q;
}

// The peer's strings, made once as a host holds them in its fields: an echo then times the call only.
struct Target {
  explicit Target(const Peer& peer)
      : host(Bstr::FromUtf8(peer.host)),
        port(peer.port),
        called(Bstr::FromUtf8(peer.called)),
        calling(Bstr::FromUtf8(peer.calling)) {}
  Bstr host;
  int32_t port;
  Bstr called;
  Bstr calling;
};

// One StartEchoSCU: the call's result, *answered whether the peer answered.
HRESULT Echo(IQuillon* q, const Target& target, bool* answered) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = q->StartEchoSCU(target.host.get(), target.port, target.called.get(), target.calling.get(), &ok);
  if (FAILED(hr)) std::fprintf(stderr, "echohost: StartEchoSCU failed: 0x%08x\n", static_cast<unsigned>(hr));
  *answered = SUCCEEDED(hr) && ok != VARIANT_FALSE;
  return hr;
}

int EchoOnce(const Peer& peer) {
  ComPtr<IQuillon> q = CreateControl();
  if (!q) return 1;
  bool answered = false;
  if (FAILED(Echo(q.get(), Target(peer), &answered))) return 1;
  std::printf("echo: %s\n", answered ? "ok" : "failed");
  return answered ? 0 : 1;
}

// A failed echo does not end the host: it goes on with the next line, and says so in its exit code.
int Serve(const Peer& peer) {
  ComPtr<IQuillon> q = CreateControl();
  if (!q) return 1;
  const Target target(peer);
  bool all_answered = true;
  std::string line;
  while (std::getline(std::cin, line)) {
    bool answered = false;
    const int64_t t0 = MonotonicNs();
    Echo(q.get(), target, &answered);
    const int64_t t1 = MonotonicNs();
    all_answered = all_answered && answered;
    std::printf("echo: %s %lld\n", answered ? "ok" : "failed", static_cast<long long>((t1 - t0) / 1000));
    std::fflush(stdout);
  }
  return all_answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc > 1 && std::strcmp(argv[1], "--serve") == 0;
  const int first = serve ? 2 : 1;
  const int args = argc - first;
  if (args < 3 || args > 4) {
    std::fprintf(stderr, "usage: echohost [--serve] PEER_HOST PEER_PORT CALLED_AE [CALLING_AE]\n");
    return 2;
  }
  Peer peer;
  peer.host = argv[first];
  peer.port = std::atoi(argv[first + 1]);
  peer.called = argv[first + 2];
  peer.calling = args > 3 ? argv[first + 3] : "ECHOHOST";
  if (peer.port <= 0 || peer.port > 65535) {
    std::fprintf(stderr, "echohost: bad port %s\n", argv[first + 1]);
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int code = serve ? Serve(peer) : EchoOnce(peer);
  CoUninitialize();
  return code;
}
