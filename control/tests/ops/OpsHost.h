// A container for the tests of the echo, store and store-server operations: a private registry file and
// temporary folder per test, the library registered with regsvr, the control created by ProgID through
// the registry and dlopen, and an event sink joined through the control's connection point.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "control/Quillonx_TLB.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"
#include "platform/ax/olehost.h"
#include "platform/com/variant.h"
#include "platform/win/messages.h"
#include "control/tests/queries/QueryHost.h"
#include "tests/support/testsupport.h"

namespace qops {

using com::Bstr;
using com::ComPtr;
using qquery::B;

// The host's side of IQuillonEvents, through the platform's event sink: records every received-file
// path in order (each raised on the test's own thread), and can run a handler. The control may hold
// the sink longer than the test keeps this recorder: events after that are dropped.
class EventSink {
 public:
  EventSink();
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  IDispatch* get() const { return sink_.get(); }
  std::vector<std::string> Paths() const;
  size_t Count() const { return Paths().size(); }

 private:
  struct State {
    void Received(DISPID id, const std::vector<const VARIANT*>& args);

    std::function<void(const std::string& path)> onEvent;
    std::atomic<int> otherEvents{0};
    mutable std::mutex mutex;
    std::vector<std::string> paths;
    pid_t pid = ::getpid();
    std::thread::id thread = std::this_thread::get_id();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  com::ComPtr<ax::EventSink> sink_;

 public:
  // Runs after an event has been recorded (on the thread that raised it).
  std::function<void(const std::string& path)>& onEvent = state_->onEvent;
  // Events other than the received file.
  std::atomic<int>& otherEvents = state_->otherEvents;
};

inline EventSink::EventSink()
    : sink_(ax::EventSink::Create(DIID_IQuillonEvents, [weak = std::weak_ptr<State>(state_)](
                                                           DISPID id, const std::vector<const VARIANT*>& args) {
        if (auto state = weak.lock()) state->Received(id, args);
      })) {}

inline std::vector<std::string> EventSink::Paths() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->paths;
}

inline void EventSink::State::Received(DISPID id, const std::vector<const VARIANT*>& args) {
  if (id != QuillonEventDispid::OnStoreSCPReceiveFile) {
    ++otherEvents;
    return;
  }
  EXPECT_TRUE(args.size() == 1 && args[0]->vt == VT_BSTR);
  if (args.size() != 1 || args[0]->vt != VT_BSTR) return;
  const std::string path = com::BstrUtf8(args[0]->bstrVal);
  EXPECT_EQ(::getpid(), pid);
  EXPECT_TRUE(thread == std::this_thread::get_id()) << "an event raised on another thread";
  {
    std::lock_guard<std::mutex> lock(mutex);
    paths.push_back(path);
  }
  if (onEvent) onEvent(path);
}

// The query tests' container (private registry and temporary folder, regsvr, creation by ProgID),
// with the event connection on top.
class OpsHost : public qquery::QueryHost {
 protected:
  // Joins `sink` to the control's event connection point.
  static void Connect(IQuillon* q, EventSink& sink) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(q->QueryInterface(IConnectionPointContainer::kIid, container.outVoid()), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID_IQuillonEvents, point.out()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
  }

  std::string NewDir(const std::string& name) const {
    const std::string d = Scratch(name);
    EXPECT_TRUE(testsupport::MakeDirs(d));
    return d;
  }
};

// The calls of the interface with their COM status checked; each answers the boolean result.
inline bool StartStoreSCP(IQuillon* q, int32_t port, const std::string& aet, const std::string& dir) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartStoreSCP(port, B(aet).get(), B(dir).get(), &v), S_OK);
  return v == VARIANT_TRUE;
}
inline bool StopStoreSCP(IQuillon* q) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StopStoreSCP(&v), S_OK);
  return v == VARIANT_TRUE;
}
inline bool StoreSCPIsRun(IQuillon* q) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->get_StoreSCPIsRun(&v), S_OK);
  return v == VARIANT_TRUE;
}
inline bool ReInitialize(IQuillon* q) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->ReInitialize(&v), S_OK);
  return v == VARIANT_TRUE;
}
inline bool StartEchoSCU(IQuillon* q, const std::string& host, int32_t port, const std::string& called,
                         const std::string& calling) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartEchoSCU(B(host).get(), port, B(called).get(), B(calling).get(), &v), S_OK);
  return v == VARIANT_TRUE;
}
inline bool StartStoreSCU(IQuillon* q, const std::string& file, const std::string& host, int32_t port,
                          const std::string& called, const std::string& calling) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartStoreSCU(B(file).get(), B(host).get(), port, B(called).get(), B(calling).get(), &v), S_OK);
  return v == VARIANT_TRUE;
}
inline std::string StoreSCPDir(IQuillon* q) {
  Bstr b;
  EXPECT_EQ(q->get_StoreSCPDir(b.out()), S_OK);
  return b.utf8();
}

// CT image `number` of one series of patient `ids` in `dir` (image<number>.dcm); its SOP instance UID
// in `instanceUid`.
inline std::string MakeFile(const std::string& dir, const testsupport::TestIds& ids, int number,
                            std::string* instanceUid = nullptr) {
  testsupport::TestObject spec;
  spec.patientId = ids.patientId;
  spec.studyUid = ids.Uid("1");
  spec.seriesUid = ids.Uid("1.1");
  spec.instanceUid = ids.Uid("1.1." + std::to_string(number));
  spec.instanceNumber = number;
  const std::string path = dir + "/image" + std::to_string(number) + ".dcm";
  std::string error;
  EXPECT_TRUE(testsupport::WriteDicom(spec, path, &error)) << error;
  if (instanceUid) *instanceUid = spec.instanceUid;
  return path;
}

// Images 1 to `count` of that series; their SOP instance UIDs appended to `uids`.
inline std::vector<std::string> MakeFiles(const std::string& dir, const testsupport::TestIds& ids, int count,
                                          std::vector<std::string>* uids = nullptr) {
  std::vector<std::string> files;
  for (int i = 1; i <= count; ++i) {
    std::string uid;
    files.push_back(MakeFile(dir, ids, i, &uid));
    if (uids) uids->push_back(uid);
  }
  return files;
}

// DllCanUnloadNow of the loaded control library (E_FAIL when it is not loaded).
inline HRESULT LibraryCanUnloadNow() {
  void* lib = ::dlopen(QUILLONX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(lib, "DllCanUnloadNow"));
  const HRESULT hr = fn ? fn() : E_FAIL;
  ::dlclose(lib);
  return hr;
}

// Processes the host thread's messages until `count` events arrived (or 15 s passed).
inline bool PumpUntilEvents(const EventSink& sink, size_t count, unsigned timeoutMs = 15000) {
  return win::ProcessMessagesUntil([&] { return sink.Count() >= count; }, timeoutMs);
}

}  // namespace qops
