// The design-time adapter: the window component is a hidden 26 x 26 square until the container's
// ambient user mode says "designer"; then it shows and paints the toolbox bitmap.
#include "control/AxCmps.h"
#include "platform/ax/olehost.h"
#include "control/tests/host.h"

namespace {

using namespace qtest;

// A client site that counts and can fail the reads of its ambient user mode, or has no IDispatch at
// all: what the platform's ClientSite (used where those do not matter) never does.
class Site final : public IOleClientSite, public IDispatch {
 public:
  // With hasDispatch false, QueryInterface refuses IDispatch, so the control has no way to read
  // ambients through this site.
  explicit Site(bool hasDispatch) : hasDispatch_(hasDispatch) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (hasDispatch_ && iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Only the two accepting branches reach here; the reference is added on the interface handed
    // out, as a successful QueryInterface requires.
    AddRef();
    return S_OK;
  }
  // The count only moves and nothing is deleted at zero: the tests keep these sites on the stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    // Every call counts, even one the filter below rejects, so reads shows whether the control
    // asked at all.
    ++reads;
    // Only a property get of the user-mode ambient, with no arguments and a place for the result,
    // is answered; anything else is reported as not found.
    if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET) || (p && p->cArgs) || !result)
      return DISP_E_MEMBERNOTFOUND;
    // Checked after the filter, so only a user-mode read fails, and the result is left untouched.
    if (failRead) return E_FAIL;
    result->vt = VT_BOOL;
    result->boolVal = userMode ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // True answers user mode, false answers designer; false is what makes the control show its
  // window.
  bool userMode = true;
  bool failRead = false;
  int reads = 0;
  std::atomic<ULONG> refs{1};

 private:
  bool hasDispatch_;
};

class DesignTime : public ControlHost {
 protected:
  // The window component of the control made last.
  ax::CustomControl* Window() {
    auto all = ax::WindowsOfClass(TActiveXComponentControl::kClassName);
    return all.empty() ? nullptr : all.back();
  }
};

TEST_F(DesignTime, ANewControlHasOneHiddenFixedSquare) {
  // Counting first and comparing against before + 1 keeps the test independent of windows other
  // controls still hold.
  const size_t before = ax::WindowsOfClass(TActiveXComponentControl::kClassName).size();
  auto control = NewControl();
  auto windows = ax::WindowsOfClass(TActiveXComponentControl::kClassName);
  ASSERT_EQ(windows.size(), before + 1);
  ax::CustomControl* w = windows.back();
  EXPECT_FALSE(w->Visible());
  EXPECT_FALSE(w->Designing());
  EXPECT_EQ(w->Width(), 26);
  EXPECT_EQ(w->Height(), 26);
  EXPECT_EQ(w->Style(), unsigned(ax::csOpaque | ax::csFixedWidth | ax::csFixedHeight | ax::csNoStdEvents));
  w->SetBounds(100, 10);  // the constraints hold it at 26 x 26
  EXPECT_EQ(w->Width(), 26);
  EXPECT_EQ(w->Height(), 26);
  ASSERT_NE(w->Parent(), nullptr);
  // Before any site is set, the window already has a parent, the parking window.
  EXPECT_EQ(w->Parent()->ClassName(), "TParkingWindow");
  SIZEL size{};
  // GetExtent reports 26 for the width, the same number as the window.
  ASSERT_EQ(control.As<IOleObject>()->GetExtent(DVASPECT_CONTENT, &size), S_OK);
  EXPECT_EQ(size.cx, 26);
  control.Reset();
  EXPECT_EQ(ax::WindowsOfClass(TActiveXComponentControl::kClassName).size(), before);  // gone with the control
}

TEST_F(DesignTime, AmbientUserModeShowsAndHidesTheWindow) {
  auto control = NewControl();
  ax::CustomControl* w = Window();
  ASSERT_NE(w, nullptr);
  auto site = ax::ClientSite::Create();
  // User mode false is the designer, the state in which the window must show.
  site->SetUserMode(false);
  ASSERT_EQ(control.As<IOleObject>()->SetClientSite(site.get()), S_OK);
  auto ole = control.As<IOleControl>();

  // DISPID_UNKNOWN announces that any ambient may have changed, so the control reads the user mode
  // and shows the window.
  ASSERT_EQ(ole->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
  EXPECT_TRUE(w->Visible());
  EXPECT_TRUE(w->Designing());
  // The designer paint is exactly one operation: the toolbox bitmap stretched over the rectangle
  // from (1, 1) to (26, 26).
  ASSERT_EQ(w->LastPaint().Ops().size(), 1u);
  const auto& op = w->LastPaint().Ops()[0];
  EXPECT_EQ(op.kind, "stretchDraw");
  EXPECT_EQ(op.bitmap, "1");
  EXPECT_EQ(op.rect, (ax::Rect{1, 1, 26, 26}));

  site->SetUserMode(true);
  ASSERT_EQ(ole->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_FALSE(w->Visible());
  EXPECT_FALSE(w->Designing());
  ASSERT_EQ(control.As<IOleObject>()->SetClientSite(nullptr), S_OK);
  // An AddRef followed by a Release reads the count without changing it; 1 is the test's own
  // reference alone.
  site->AddRef();
  EXPECT_EQ(site->Release(), 1u);  // the control let go of the site
}

TEST_F(DesignTime, OtherChangesAndSitesWithoutAmbientsChangeNothing) {
  auto control = NewControl();
  ax::CustomControl* w = Window();
  auto ole = control.As<IOleControl>();
  auto obj = control.As<IOleObject>();

  // No client site at all.
  EXPECT_EQ(ole->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
  EXPECT_FALSE(w->Visible());

  // A designer site: had the control read it, the window would show, so a hidden window proves
  // that no read took effect.
  Site designer(true);
  designer.userMode = false;
  ASSERT_EQ(obj->SetClientSite(&designer), S_OK);
  EXPECT_EQ(ole->OnAmbientPropertyChange(DISPID_AMBIENT_FONT), S_OK);  // another ambient: not read
  EXPECT_EQ(designer.reads, 0);
  EXPECT_FALSE(w->Visible());

  designer.failRead = true;  // the read fails: the flag keeps its value, nothing reaches the container
  EXPECT_EQ(ole->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_EQ(designer.reads, 1);
  EXPECT_FALSE(w->Visible());

  Site plain(false);  // a site without IDispatch
  ASSERT_EQ(obj->SetClientSite(&plain), S_OK);
  // Without IDispatch the ambient cannot be asked, so even DISPID_UNKNOWN leaves the window
  // hidden.
  EXPECT_EQ(ole->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
  EXPECT_FALSE(w->Visible());
  // Detaches before the stack sites designer and plain go out of scope, so the control keeps no
  // pointer to them.
  ASSERT_EQ(obj->SetClientSite(nullptr), S_OK);
}

// The platform's ClientSite, not the counting Site, gives the same showing on a user-mode change.
TEST_F(DesignTime, TheHostsClientSiteDrivesTheWindow) {
  auto control = NewControl();
  ax::CustomControl* w = Window();
  auto site = ax::ClientSite::Create();
  site->SetUserMode(false);
  ASSERT_EQ(control.As<IOleObject>()->SetClientSite(site.get()), S_OK);
  ASSERT_EQ(control.As<IOleControl>()->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_TRUE(w->Visible());
  ASSERT_EQ(control.As<IOleObject>()->SetClientSite(nullptr), S_OK);
}

// The adapter on its own, with a component class of the test's.
class Component final : public TActiveXComponent, public IDispatch {
 public:
  // kNoMembers is an empty dispatch table; the test needs only the adapter's behaviour, not
  // members.
  explicit Component(ax::ComServer& s) : TActiveXComponent(s, kNoMembers, kIid, kEventsIid, "Test.Component") {}
  IDispatch* PrimaryDispatch() override { return this; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return DoQueryInterface(iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return DoGetTypeInfoCount(n); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return DoGetTypeInfo(i, l, t); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
    return DoGetIDsOfNames(r, n, c, l, d);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e,
                                   UINT* a) override {
    return DoInvoke(id, r, l, f, p, v, e, a);
  }
  void EventsThawed() override { ++thawed; }
  void InitializeControl() override {
    TActiveXComponent::InitializeControl();
    // Recorded after the base class has run, to show that the window component and the user mode
    // are already set up during initialization.
    windowAtInit = Control() != nullptr;
    userModeAtInit = UserMode();
  }

  // Static, because the factory creates the instance and the test reads these through the class,
  // after creation or release.
  static inline int thawed = 0;
  static inline bool windowAtInit = false;
  static inline VARIANT_BOOL userModeAtInit = 0;
  static constexpr IID kIid = {0x0A0B0C0D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  static constexpr IID kEventsIid = {0x0A0B0C0E, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  static inline const com::DispatchTable kNoMembers = {nullptr, 0};
};

TEST(Adapter, FactoryAddsItsMiscStatusAndThawingCallsEventsThawed) {
  static int anchor;
  ax::ComServer server(&anchor);
  const CLSID clsid = {0x0A0B0C0F, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The factory's lambda makes a Component on this server, so the instance it creates counts in
  // server.ObjectCount.
  TActiveXComponentFactory factory(
      server, [&] { return new Component(server); }, clsid, "Test.Component", "Test Component", 1, 0, "Both");
  EXPECT_EQ(factory.MiscStatus(), 0x32591u);
  EXPECT_EQ(factory.MiscStatus() & 0x12400u, 0x12400u);

  ComPtr<IOleControl> ole;
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_IOleControl, ole.outVoid()), S_OK);
  EXPECT_TRUE(Component::windowAtInit);  // the window component exists before InitializeControl
  // With no site set, UserMode at initialization answers VARIANT_TRUE.
  EXPECT_EQ(Component::userModeAtInit, VARIANT_TRUE);
  EXPECT_EQ(server.ObjectCount(), 1);
  // Reset just before the freeze pair, so only calls made by FreezeEvents are counted.
  Component::thawed = 0;
  // Freezing does not call EventsThawed; only the following unfreeze does, once.
  EXPECT_EQ(ole->FreezeEvents(TRUE), S_OK);
  EXPECT_EQ(Component::thawed, 0);
  EXPECT_EQ(ole->FreezeEvents(FALSE), S_OK);
  EXPECT_EQ(Component::thawed, 1);
  // Releasing the only reference destroys the component, which brings the server's object count
  // back to 0 and lets it unload.
  ole.Reset();
  EXPECT_EQ(server.ObjectCount(), 0);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

}  // namespace
