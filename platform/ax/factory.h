// The class library's factory of ActiveX controls: IClassFactory for one class, its misc status, and
// the registry entries of the class.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ax/control.h"

namespace ax {

class ActiveXControlFactory : public IClassFactory {
 public:
  using ObjectCreator = std::function<ActiveXControl*()>;
  using ControlCreator = std::function<std::unique_ptr<CustomControl>(CustomControl* owner)>;

  // The misc status every control gets from the class library.
  static constexpr DWORD kStandardMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                                               OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;

  ActiveXControlFactory(ComServer& server, ObjectCreator createObject, ControlCreator createControl, REFCLSID clsid,
                        const std::string& progId, const std::string& description, int toolboxBitmap, DWORD miscStatus,
                        const std::string& threadingModel);
  virtual ~ActiveXControlFactory() = default;

  REFCLSID ClassId() const { return clsid_; }
  const std::string& ProgId() const { return progId_; }
  DWORD MiscStatus() const { return miscStatus_ | kStandardMiscStatus; }
  std::unique_ptr<CustomControl> CreateControl(CustomControl* owner) const { return createControl_(owner); }

  // Writes (true) or removes (false) the class's keys. Throws registry::RegistryError.
  virtual void UpdateRegistry(bool reg);

  // IClassFactory. The factory lives as long as its library: counting its references keeps nothing.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 protected:
  void AddMiscStatus(DWORD bits) { miscStatus_ |= bits; }
  void SetControlCreator(ControlCreator c) { createControl_ = std::move(c); }

 private:
  ComServer& server_;
  ObjectCreator createObject_;
  ControlCreator createControl_;
  CLSID clsid_;
  std::string progId_, description_, threadingModel_;
  int toolboxBitmap_;
  DWORD miscStatus_;
};

}  // namespace ax
