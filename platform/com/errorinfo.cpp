/*
 * Keeps one error object per thread. SetErrorText wraps a source and description in a
 * reference-counted ErrorObject and stores it through SetErrorInfo. GetErrorInfo hands the stored
 * object to the caller and empties the slot. Each thread sees only the error it set itself,
 * because the slot is thread_local.
 */
#include <atomic>

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"

namespace {

class ErrorObject final : public IErrorInfo {
 public:
  ErrorObject(REFIID iid, std::u16string source, std::u16string description)
      : iid_(iid), source_(std::move(source)), description_(std::move(description)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      *out = static_cast<IErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Returns n and not refs_, because the member cannot be read once delete this has run.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* g) override {
    if (!g) return E_POINTER;
    *g = iid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* s) override { return Out(s, source_); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* s) override { return Out(s, description_); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* s) override { return Out(s, u""); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* c) override {
    if (!c) return E_POINTER;
    *c = 0;
    return S_OK;
  }

 private:
  // Every string getter goes through here, so each call allocates a fresh BSTR that the caller
  // owns. A null out-pointer gives E_POINTER before anything is allocated.
  static HRESULT Out(BSTR* s, const std::u16string& text) {
    if (!s) return E_POINTER;
    *s = com::AllocBstr(text);
    return S_OK;
  }
  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::u16string source_, description_;
};

// The calling thread's error object; released when the thread ends.
thread_local com::ComPtr<IErrorInfo> tCurrentError;

}  // namespace

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
  tCurrentError = com::ComPtr<IErrorInfo>(info);
  return S_OK;
}

// Detach passes the slot's reference to the caller, so a second call without a new SetErrorInfo
// returns S_FALSE and null.
HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = tCurrentError.Detach();
  return *info ? S_OK : S_FALSE;
}

namespace com {
void SetErrorText(REFIID iid, const std::string& source, const std::string& description) {
  // The new object starts with one reference, and Attach adopts it instead of adding another.
  auto obj = ComPtr<IErrorInfo>::Attach(new ErrorObject(iid, Utf8ToUtf16(source), Utf8ToUtf16(description)));
  SetErrorInfo(0, obj.get());
}
}  // namespace com
