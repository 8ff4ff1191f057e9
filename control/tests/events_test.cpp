// The event connection point: one sink at a time, queried for the event interface; the property
// change point takes any number.
#include <atomic>

#include "control/tests/host.h"
#include "platform/ax/olehost.h"

namespace {

using namespace qtest;

// A container's sink on the event interface (the platform's), counting the events it is handed.
struct Sink {
  explicit Sink(REFIID speaks = DIID_IQuillonEvents)
      : sink(ax::EventSink::Create(speaks, [this](DISPID, const std::vector<const VARIANT*>&) { ++invokes; })) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  IDispatch* get() const { return sink.get(); }
  // References held on it, this one included.
  ULONG refs() const {
    sink->AddRef();
    return sink->Release();
  }
  com::ComPtr<ax::EventSink> sink;
  int invokes = 0;
};

// A container's sink on the property change point (the platform has none of its own).
class PropertySink final : public IPropertyNotifySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyNotifySink) {
      *out = static_cast<IPropertyNotifySink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

  std::atomic<ULONG> refs{1};
};

class Events : public ControlHost {
 protected:
  ComPtr<IConnectionPoint> Point(IDispatch* control, REFIID iid, HRESULT* hr = nullptr) {
    ComPtr<IConnectionPoint> cp;
    HRESULT h = control->QueryInterface(IID_IConnectionPointContainer, cpc_.outVoid());
    EXPECT_EQ(h, S_OK);
    h = cpc_->FindConnectionPoint(iid, cp.out());
    if (hr) *hr = h;
    return cp;
  }
  ComPtr<IConnectionPointContainer> cpc_;
};

TEST_F(Events, OneSinkAtATimeOnTheEventPoint) {
  auto control = NewControl();
  auto cp = Point(control.get(), DIID_IQuillonEvents);
  ASSERT_TRUE(cp);
  IID iid;
  ASSERT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_IQuillonEvents);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(cp->GetConnectionPointContainer(back.out()), S_OK);
  EXPECT_EQ(back.As<IUnknown>().get(), control.As<IUnknown>().get());

  Sink first, second, mute(IID_IDispatch);  // mute: an IDispatch, but not the event interface
  DWORD c1 = 0, c2 = 0, c3 = 0;
  EXPECT_EQ(cp->Advise(mute.get(), &c3), CONNECT_E_CANNOTCONNECT);  // no event interface
  EXPECT_EQ(mute.refs(), 1u);
  ASSERT_EQ(cp->Advise(first.get(), &c1), S_OK);
  EXPECT_NE(c1, 0u);
  EXPECT_GT(first.refs(), 1u);  // the control holds the sink
  EXPECT_EQ(cp->Advise(second.get(), &c2), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(c2, 0u);
  EXPECT_EQ(second.refs(), 1u);
  EXPECT_EQ(cp->Unadvise(c1 + 100), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(cp->Unadvise(c1), S_OK);
  EXPECT_EQ(first.refs(), 1u);  // released, also by the control's own copy (Events)
  EXPECT_EQ(cp->Unadvise(c1), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(cp->Advise(second.get(), &c2), S_OK);
  EXPECT_NE(c2, c1);
  EXPECT_EQ(first.invokes + second.invokes, 0);  // nothing raised by connecting

  // Releasing the control lets go of a sink still connected.
  cp.Reset();
  cpc_.Reset();
  back.Reset();
  control.Reset();
  EXPECT_EQ(second.refs(), 1u);
}

TEST_F(Events, PropertyChangePointTakesAnyNumberAndOtherInterfacesHaveNone) {
  auto control = NewControl();
  auto cp = Point(control.get(), IID_IPropertyNotifySink);
  ASSERT_TRUE(cp);
  PropertySink a, b;
  DWORD ca = 0, cb = 0;
  EXPECT_EQ(cp->Advise(&a, &ca), S_OK);
  EXPECT_EQ(cp->Advise(&b, &cb), S_OK);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  EXPECT_EQ(cp->Unadvise(cb), S_OK);

  HRESULT hr;
  auto none = Point(control.get(), IID_IQuillon, &hr);
  EXPECT_EQ(hr, CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(none);
}

TEST_F(Events, TheHostsConnectionHelperAdvisesAndUnadvises) {
  auto control = NewControl();
  int events = 0;
  auto sink = ax::EventSink::Create(DIID_IQuillonEvents, [&](DISPID, const std::vector<const VARIANT*>&) { ++events; });
  {
    ax::Connection first(control.get(), DIID_IQuillonEvents, sink.get());
    EXPECT_EQ(first.Status(), S_OK);
    EXPECT_TRUE(first.Connected());
    ax::Connection second(control.get(), DIID_IQuillonEvents, sink.get());
    EXPECT_EQ(second.Status(), CONNECT_E_ADVISELIMIT);
    EXPECT_FALSE(second.Connected());
  }
  ax::Connection again(control.get(), DIID_IQuillonEvents, sink.get());  // the first one let go
  EXPECT_EQ(again.Status(), S_OK);
  ax::Connection wrong(control.get(), IID_IQuillon, sink.get());
  EXPECT_EQ(wrong.Status(), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(events, 0);
}

}  // namespace
