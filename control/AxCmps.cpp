/*
 * Implements the design-time window, the control and its factory for a component that is invisible
 * at run time. The factory gives each control a TActiveXComponentControl window and adds the
 * component's misc-status bits. The control keeps the container's user mode in FUserMode. After
 * Initialize and after each ambient user-mode read, ApplyUserMode shows that window only in design
 * mode, where it paints its bitmap resource.
 */
#include "control/AxCmps.h"

#include "control/QuillonxResources.h"
#include "platform/com/comptr.h"

// ---- TActiveXComponentControl ----

TActiveXComponentControl::TActiveXComponentControl(ax::CustomControl* owner) : ax::CustomControl(owner) {
  SetClassName(kClassName);
  // A parent is set only when the owner has a window of its own.
  if (owner && owner->IsWindowed()) SetParent(owner);
  SetBounds(26, 26);
  SetStyle(ax::csOpaque | ax::csFixedWidth | ax::csFixedHeight | ax::csNoStdEvents);
  Constraints() = {26, 26, 26, 26};
  SetVisible(false);
  // PaintDesignImage looks the bitmap up by the decimal text of this number, here "1".
  FBitmapResource = 1;
}

void TActiveXComponentControl::Paint(ax::Canvas& canvas) {
  ax::CustomControl::Paint(canvas);
  PaintDesignImage();
}

void TActiveXComponentControl::PaintDesignImage() {
  // The bitmap is a local object: it is freed however drawing ends.
  ax::Bitmap bitmap;
  const std::string name = std::to_string(FBitmapResource);
  // Without such a BITMAP resource, only what the base class painted remains.
  if (auto res = win::FindResource(QuillonxResources(), "BITMAP", name)) {
    bitmap.resourceName = name;
    bitmap.bytes.assign(reinterpret_cast<const char*>(res->data), res->size);
    GetCanvas().StretchDraw({1, 1, Width(), Height()}, bitmap);
  }
}

// ---- TActiveXComponent ----

void TActiveXComponent::Initialize() {
  FUserMode = VARIANT_TRUE;
  ax::ActiveXControl::Initialize();
  ApplyUserMode();
}

void TActiveXComponent::InitializeControl() { ax::ActiveXControl::InitializeControl(); }

void TActiveXComponent::ApplyUserMode() {
  // The cast yields null when there is no window component or it is of another type, and then
  // nothing changes.
  auto* window = dynamic_cast<TActiveXComponentControl*>(Control());
  if (!window) return;
  const bool design = FUserMode == VARIANT_FALSE;
  window->SetVisible(design);
  window->SetDesigning(design);
  window->Invalidate();
}

HRESULT TActiveXComponent::GetControlInfo(CONTROLINFO* info) { return ax::ActiveXControl::GetControlInfo(info); }
HRESULT TActiveXComponent::OnMnemonic(MSG* msg) { return ax::ActiveXControl::OnMnemonic(msg); }

HRESULT TActiveXComponent::OnAmbientPropertyChange(DISPID id) {
  const HRESULT result = ax::ActiveXControl::OnAmbientPropertyChange(id);
  // DISPID_UNKNOWN can stand for several changed properties, so it triggers the read too.
  if ((id == DISPID_UNKNOWN || id == DISPID_AMBIENT_USERMODE) && ClientSite()) {
    com::ComPtr<IDispatch> ambient;
    if (SUCCEEDED(ClientSite()->QueryInterface(IID_IDispatch, ambient.outVoid())) && ambient) {
      DISPPARAMS none = {nullptr, nullptr, 0, 0};
      com::Variant value;
      // Only S_OK counts; any other result keeps the current mode.
      if (ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                          nullptr) == S_OK) {
        com::Variant flag;
        // A mode reported in another type, such as an integer, is coerced to a boolean; a value
        // that cannot be converted is ignored.
        if (SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL))) {
          FUserMode = flag.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
          ApplyUserMode();
        }
      }
    }
  }
  return result;
}

HRESULT TActiveXComponent::FreezeEvents(BOOL freeze) {
  const HRESULT result = ax::ActiveXControl::FreezeEvents(freeze);
  // EventsThawed is called on every request to unfreeze, even when no freeze came before it.
  if (!freeze) EventsThawed();
  return result;
}

// ---- TActiveXComponentFactory ----

TActiveXComponentFactory::TActiveXComponentFactory(ax::ComServer& server, ObjectCreator createObject, REFCLSID clsid,
                                                   const std::string& progId, const std::string& description,
                                                   int toolboxBitmap, DWORD miscStatus,
                                                   const std::string& threadingModel)
    : ax::ActiveXControlFactory(
          server, std::move(createObject),
          [](ax::CustomControl* owner) -> std::unique_ptr<ax::CustomControl> {
            return std::make_unique<TActiveXComponentControl>(owner);
          },
          clsid, progId, description, toolboxBitmap, miscStatus | kComponentMiscStatus, threadingModel) {}
