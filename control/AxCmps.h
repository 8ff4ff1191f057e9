// The adapter of the class library's ActiveX-control machinery to a non-visual component: the
// control shows its window only in a designer, where the window is a fixed 26 x 26 square painting
// the toolbox bitmap, and announces itself as invisible at run time.
#pragma once

#include "platform/ax/factory.h"

// The window component: a 26 x 26 square that paints bitmap resource `FBitmapResource`.
class TActiveXComponentControl : public ax::CustomControl {
 public:
  static constexpr char kClassName[] = "TActiveXComponentControl";
  explicit TActiveXComponentControl(ax::CustomControl* owner);

  int32_t BitmapResource() const { return FBitmapResource; }

 protected:
  void Paint(ax::Canvas& canvas) override;
  virtual void PaintDesignImage();

 private:
  int32_t FBitmapResource;
};

class TActiveXComponent : public ax::ActiveXControl {
 public:
  using ax::ActiveXControl::ActiveXControl;

  // User mode true, the class library's initialisation (window component, InitializeControl), then
  // ApplyUserMode: a new control stays hidden until its container reports a designer.
  void Initialize() override;
  void InitializeControl() override;
  // Shows the window component (and puts it in design state) exactly when the user mode is false.
  virtual void ApplyUserMode();
  virtual void EventsThawed() {}

  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG* msg) override;
  // After the class library: on DISPID_UNKNOWN (-1) or DISPID_AMBIENT_USERMODE (-709), reads the
  // ambient user mode through the client site's IDispatch and applies it; a site without IDispatch,
  // or a failed read, changes nothing.
  HRESULT OnAmbientPropertyChange(DISPID id) override;
  HRESULT FreezeEvents(BOOL freeze) override;

  VARIANT_BOOL UserMode() const { return FUserMode; }

 private:
  VARIANT_BOOL FUserMode = VARIANT_TRUE;
};

class TActiveXComponentFactory : public ax::ActiveXControlFactory {
 public:
  // The misc-status bits this factory adds to what it is given.
  static constexpr DWORD kComponentMiscStatus =
      OLEMISC_INVISIBLEATRUNTIME | OLEMISC_ACTSLIKELABEL | OLEMISC_SIMPLEFRAME;

  TActiveXComponentFactory(ax::ComServer& server, ObjectCreator createObject, REFCLSID clsid, const std::string& progId,
                           const std::string& description, int toolboxBitmap, DWORD miscStatus,
                           const std::string& threadingModel);
};
