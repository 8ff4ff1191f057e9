// The class library's ActiveX control: an automation object that a container places on a form. It
// adds the connection points (the event interface with one sink at a time, property-change sinks
// with any number), IOleObject and IOleControl, the window component, and the hooks a control class
// overrides: Initialize, InitializeControl, EventSinkChanged, DefinePropertyPages and the four
// IOleControl operations.
#pragma once

#include <map>
#include <memory>

#include "platform/ax/autoobject.h"
#include "platform/ax/window.h"
#include "platform/com/comptr.h"

namespace ax {

class ActiveXControlFactory;

class ActiveXControl : public AutoObject {
 public:
  ActiveXControl(ComServer& server, const com::DispatchTable& table, REFIID dualIid, REFIID eventsIid,
                 const char* errorSource);
  ~ActiveXControl() override;

  // Run by the factory once, right after construction: creates the connection points and the window
  // component (parked on the hidden parking window), then calls InitializeControl.
  virtual void Initialize();
  virtual void InitializeControl() {}
  // The container connected its event sink (already queried for the event interface) or, with null,
  // disconnected it.
  virtual void EventSinkChanged(IDispatch* sink) { (void)sink; }
  // The class library asks for the property pages of the control; `add` takes the class id of one.
  virtual void DefinePropertyPages(void (*add)(REFCLSID page)) { (void)add; }

  // IOleControl, reachable for overriding; the base behaviour is the class library's.
  virtual HRESULT GetControlInfo(CONTROLINFO* info);
  virtual HRESULT OnMnemonic(MSG* msg);
  virtual HRESULT OnAmbientPropertyChange(DISPID id);
  virtual HRESULT FreezeEvents(BOOL freeze);

  CustomControl* Control() const { return control_.get(); }
  IOleClientSite* ClientSite() const { return clientSite_.get(); }
  ActiveXControlFactory* Factory() const { return factory_; }
  void SetFactory(ActiveXControlFactory* f) { factory_ = f; }
  REFIID EventsIid() const { return eventsIid_; }
  int FreezeCount() const { return freezeCount_; }

  // The sink on the event point, or null.
  IDispatch* EventSink() const;
  // Tells every property-change sink that `id` changed.
  void PropertyChanged(DISPID id);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  class ConnectionPoint;
  class Container;
  class OleObject;
  class OleControl;

  IID eventsIid_;
  ActiveXControlFactory* factory_ = nullptr;
  std::unique_ptr<CustomControl> control_;
  com::ComPtr<IOleClientSite> clientSite_;
  std::unique_ptr<ConnectionPoint> eventPoint_, propertyPoint_;
  std::unique_ptr<Container> container_;
  std::unique_ptr<OleObject> oleObject_;
  std::unique_ptr<OleControl> oleControl_;
  int freezeCount_ = 0;
  friend class OleObject;
};

}  // namespace ax
