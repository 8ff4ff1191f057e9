// The one place where C++ exceptions become status codes: every interface member of an object runs
// its body inside Guard, so nothing throws across the interface.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/interfaces.h"

namespace ax {

// An error that carries its own status code (negative); others end a member with E_UNEXPECTED.
class ComError : public std::runtime_error {
 public:
  ComError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Runs `body`; S_OK when it returns, else the exception's code (ComError with a negative code) or
// E_UNEXPECTED, with the thread's error information set to the message and `source`.
template <class F>
HRESULT Guard(REFIID iid, const char* source, F&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (const ComError& e) {
    com::SetErrorText(iid, source, e.what());
    return e.hr() < 0 ? e.hr() : E_UNEXPECTED;
  } catch (const std::exception& e) {
    com::SetErrorText(iid, source, e.what());
    return E_UNEXPECTED;
  } catch (...) {
    com::SetErrorText(iid, source, "unexpected error");
    return E_UNEXPECTED;
  }
}

}  // namespace ax
