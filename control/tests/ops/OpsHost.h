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
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "control/Quillonx_TLB.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "platform/win/messages.h"
#include "control/tests/queries/QueryHost.h"
#include "tests/support/testsupport.h"

namespace qops {

using com::Bstr;
using com::ComPtr;
using qquery::B;

// The host's side of IQuillonEvents: records every received-file path in order, and can run a handler.
class EventSink final : public IQuillonEvents {
 public:
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  size_t Count() const { return Paths().size(); }
  // Runs after an event has been recorded (on the thread that raised it).
  std::function<void(const std::string& path)> onEvent;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_IQuillonEvents) {
      *out = static_cast<IQuillonEvents*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id != QuillonEventDispid::OnStoreSCPReceiveFile) {
      ++otherEvents;
      return S_OK;
    }
    EXPECT_TRUE(params && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR);
    if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return S_OK;
    const std::string path = com::BstrUtf8(params->rgvarg[0].bstrVal);
    EXPECT_EQ(::getpid(), pid_);
    EXPECT_TRUE(thread_ == std::this_thread::get_id()) << "an event raised on another thread";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
    }
    if (onEvent) onEvent(path);
    return S_OK;
  }

  std::atomic<int> otherEvents{0};

 private:
  std::atomic<ULONG> refs_{1};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  pid_t pid_ = ::getpid();
  std::thread::id thread_ = std::this_thread::get_id();
};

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
    ASSERT_EQ(point->Advise(static_cast<IQuillonEvents*>(&sink), &cookie), S_OK);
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
