// The interfaces of the component object model that the control and its containers use. Each is an
// abstract struct of pure virtual functions and nothing else: no data, no virtual destructor, so the
// function table is exactly the declaration order, base interface first. `kIid` is a static member
// and takes no room in the object.
#pragma once

#include "platform/com/types.h"
#include "platform/com/variant.h"

struct ITypeInfo;  // not provided: late binding is answered from the member tables
// These types appear only as pointer parameters, so incomplete declarations are enough.
struct IMoniker;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IOleContainer;
struct LOGPALETTE;
struct MSG;

// Fixed 32-bit fields keep the size independent of the platform's long. SetExtent and GetExtent
// exchange a SIZEL by pointer.
struct SIZEL {
  int32_t cx, cy;
};
struct RECT {
  int32_t left, top, right, bottom;
};
// IOleControl::GetControlInfo fills this struct, and the other side reads it by field order and
// width, so no field may be moved or resized.
struct CONTROLINFO {
  ULONG cb;
  void* hAccel;
  uint16_t cAccel;
  DWORD dwFlags;
};

// Every interface below derives from this one, so these three functions take the first three slots
// of each table. ErrorObject shows the contract: on a match QueryInterface sets *out and adds a
// reference, otherwise it nulls *out and returns E_NOINTERFACE.
struct IUnknown {
  static constexpr IID kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIid = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

// GetIDsOfNames maps names to DISPIDs, and Invoke calls a member by DISPID with its arguments in
// DISPPARAMS, last argument first. The test's DispatchTable follows the same contract from a
// member table.
struct IDispatch : IUnknown {
  static constexpr IID kIid = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;
};

// ErrorObject in errorinfo.cpp implements this interface. It returns its stored source and
// description, an empty help file and help context 0.
struct IErrorInfo : IUnknown {
  static constexpr IID kIid = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) = 0;
};

// A caller passes an IID here to learn whether failures on that interface leave an error object
// set through SetErrorInfo.
struct ISupportErrorInfo : IUnknown {
  static constexpr IID kIid = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;
};

struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

// Advise gives back a cookie that identifies the new connection, and Unadvise takes that same
// cookie to end it.
struct IConnectionPoint : IUnknown {
  static constexpr IID kIid = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) = 0;
};

// FindConnectionPoint looks up a point by the outgoing interface's IID, the same IID that
// GetConnectionInterface reports on the point.
struct IConnectionPointContainer : IUnknown {
  static constexpr IID kIid = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;
};

// OnChanged reports a changed property by DISPID, and OnRequestEdit asks before a change so the
// sink can refuse it.
struct IPropertyNotifySink : IUnknown {
  static constexpr IID kIid = {0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID id) = 0;
};

// Declaration order fixes each function's slot. Inserting or reordering methods here, or in
// IOleObject and IOleControl, shifts every later entry and breaks calls from compiled containers.
struct IOleClientSite : IUnknown {
  static constexpr IID kIid = {0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;
};

// GetMiscStatus answers for an aspect such as DVASPECT_CONTENT with the OLEMISC_ bits below.
// SetExtent and GetExtent use the same aspect with a SIZEL.
struct IOleObject : IUnknown {
  static constexpr IID kIid = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR obj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* mk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** mk) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, void* parent,
                                           const RECT* pos) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) = 0;
};

// OnAmbientPropertyChange carries the DISPID of the ambient that changed, such as
// DISPID_AMBIENT_USERMODE or DISPID_AMBIENT_FONT. FreezeEvents switches whether the control may
// fire events.
struct IOleControl : IUnknown {
  static constexpr IID kIid = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) = 0;
};

// Each alias reads the interface's own kIid, so the two spellings cannot disagree.
// ErrorObject::QueryInterface compares against these aliases.
inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IDispatch = IDispatch::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;
inline constexpr IID IID_IErrorInfo = IErrorInfo::kIid;
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::kIid;
inline constexpr IID IID_IConnectionPoint = IConnectionPoint::kIid;
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::kIid;
inline constexpr IID IID_IPropertyNotifySink = IPropertyNotifySink::kIid;
inline constexpr IID IID_IOleClientSite = IOleClientSite::kIid;
inline constexpr IID IID_IOleObject = IOleObject::kIid;
inline constexpr IID IID_IOleControl = IOleControl::kIid;
// The standard automation marshaller, registered for dual and dispatch interfaces.
inline constexpr CLSID CLSID_PSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Misc-status bits of controls.
constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
// The bits are ORed into the one DWORD that GetMiscStatus returns. For example,
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST is 0x100 | 0x20000 = 0x20100.
constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
constexpr DWORD OLEMISC_ACTSLIKELABEL = 0x2000;
constexpr DWORD OLEMISC_SIMPLEFRAME = 0x10000;
constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;
// The aspect value for the control's normal content view.
constexpr DWORD DVASPECT_CONTENT = 1;

// Error information of the calling thread (one slot per thread, as the system keeps it).
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);  // S_FALSE and null when none; takes it

namespace com {
// Makes an error object with this source and description and sets it as the thread's error info.
void SetErrorText(REFIID iid, const std::string& source, const std::string& description);
}  // namespace com
