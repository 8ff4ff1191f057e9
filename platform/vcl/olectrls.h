// The class library's OLE-control container: a component of a form that creates a COM control
// in-process through the registry stand-in, gives it a client site, connects an event sink to its
// event interface and reads and writes its properties by dispatch id.
//
// A wrapper class derives from TOleControl, binds its control data (class identifier, event interface,
// event dispatch ids in slot order) and its event slots, and then calls CreateControl() at the end of
// its constructor. An event of the control reaches the slot whose position matches the event's
// dispatch id in the control data; the slot runs through TApplication::Dispatch, so nothing it raises
// returns into the control.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"
#include "platform/vcl/forms.h"

namespace ax {
class ClientSite;
}

namespace vcl {

struct TControlData {
  CLSID ClassID;
  IID EventIID;
  int EventCount;
  const DISPID* EventDispIDs;  // in slot order
  uint32_t Flags;
  int Version;
};

// An event slot of a wrapper: a handler of the form (sender, the event's string), or empty.
using TStringEvent = std::function<void(TObject* Sender, const QString& text)>;

// Raises the matching exception for a failed status: EOleException with the calling thread's error
// information when there is some, else EOleSysError with the status's own text.
void OleCheck(HRESULT hr);

// The text of a BSTR (null: empty), and a new BSTR of a text for the caller to free.
QString FromBstr(BSTR s);
BSTR ToBstr(const QString& s);

class TOleControl : public QWidget {
 public:
  ~TOleControl() override;
  TOleControl(const TOleControl&) = delete;
  TOleControl& operator=(const TOleControl&) = delete;

  // The control's OLE object (its IUnknown).
  IUnknown* OleObject() const { return oleObject_.get(); }

  int32_t GetIntegerProp(DISPID id);
  void SetIntegerProp(DISPID id, int32_t value);
  QString GetWideStringProp(DISPID id);
  void SetWideStringProp(DISPID id, const QString& value);
  bool GetWordBoolProp(DISPID id);
  void SetWordBoolProp(DISPID id, bool value);

  const TControlData& ControlData() const { return *controlData_; }

 protected:
  // Placed on `owner` at the given bounds (only the control's hidden window uses them).
  TOleControl(QWidget* owner, int left, int top, int width, int height);

  // Called once by CreateControl before the object is made: the wrapper's control data and the
  // addresses of its event slots, in the order of the control data's event ids.
  virtual void BindControlData(const TControlData*& data, std::vector<TStringEvent*>& eventSlots) = 0;
  // Binds the control data, creates the object (CLSCTX_INPROC_SERVER, for IOleObject), sets the client
  // site, reports the ambient properties, thaws events and connects the sink. Raises EOleSysError when
  // the class cannot be created (not registered, library missing).
  void CreateControl();

 private:
  class EventSink;
  friend class EventSink;

  void GetProperty(DISPID id, VARTYPE vt, VARIANT* out);
  void SetProperty(DISPID id, VARIANT& value);
  HRESULT InvokeEvent(DISPID id, DISPPARAMS* params);
  void Teardown();

  const TControlData* controlData_ = nullptr;
  std::vector<TStringEvent*> slots_;
  com::ComPtr<IUnknown> oleObject_;
  com::ComPtr<IDispatch> dispatch_;
  com::ComPtr<IConnectionPoint> eventPoint_;
  DWORD cookie_ = 0;
  com::ComPtr<ax::ClientSite> site_;  // released in Teardown
  EventSink* sink_ = nullptr;
};

}  // namespace vcl
