// The container helpers: the event sink hands events on in argument order, the client site answers
// its ambient properties.
#include <gtest/gtest.h>

#include "platform/ax/olehost.h"

namespace {

// The event interface id the sink is created for; QueryInterface with it must succeed.
constexpr IID kEvents = {0x11111111, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

TEST(EventSink, HandsEachEventOnWithItsArgumentsFirstToLast) {
  std::vector<std::pair<DISPID, std::vector<std::string>>> seen;
  auto sink = ax::EventSink::Create(kEvents, [&](DISPID id, const std::vector<const VARIANT*>& args) {
    std::vector<std::string> texts;
    for (const VARIANT* a : args) texts.push_back(a->vt == VT_BSTR ? com::BstrUtf8(a->bstrVal) : "?");
    seen.emplace_back(id, texts);
  });
  com::ComPtr<IDispatch> asEvents;
  ASSERT_EQ(sink->QueryInterface(kEvents, asEvents.outVoid()), S_OK);
  HRESULT hr;
  EXPECT_FALSE(sink.As<IOleClientSite>(&hr));
  EXPECT_EQ(hr, E_NOINTERFACE);

  // DISPPARAMS holds arguments last first, so the handler must see "first" before "second".
  com::Variant args[2] = {com::Variant::Utf8("second"), com::Variant::Utf8("first")};
  DISPPARAMS p = {args, nullptr, 2, 0};
  EXPECT_EQ(asEvents->Invoke(0xC9, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
  // A null DISPPARAMS reaches the handler as an empty argument list.
  EXPECT_EQ(asEvents->Invoke(0xCA, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
  // Only method calls are events; a property get is refused and never reaches the handler, which
  // leaves exactly two entries in seen.
  EXPECT_EQ(asEvents->Invoke(0xCA, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0xC9);
  EXPECT_EQ(seen[0].second, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(seen[1].first, 0xCA);
  EXPECT_TRUE(seen[1].second.empty());
}

TEST(EventSink, AHandlerThatThrowsStillReportsSuccessToTheControl) {
  auto sink = ax::EventSink::Create(
      kEvents, [](DISPID, const std::vector<const VARIANT*>&) { throw std::runtime_error("host trouble"); });
  // The handler's exception stays inside the sink, and the control is told the call succeeded.
  EXPECT_EQ(sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST(ClientSite, AnswersTheUserModeAndOtherAmbients) {
  auto site = ax::ClientSite::Create();
  auto disp = site.As<IDispatch>();
  ASSERT_TRUE(disp);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  com::Variant v;
  // User mode starts out true before any SetUserMode call.
  ASSERT_EQ(disp->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  site->SetUserMode(false);
  ASSERT_EQ(disp->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
  // An ambient that was never set is not found until SetAmbient stores it.
  EXPECT_EQ(disp->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  site->SetAmbient(DISPID_AMBIENT_FONT, com::Variant::Utf8("Sans"));
  ASSERT_EQ(disp->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(com::BstrUtf8(v.bstrVal), "Sans");
}

}  // namespace
