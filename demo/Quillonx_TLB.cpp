/*
 * Implements the host side of TQuillon: freeing record strings, converting BSTRs to QString, the
 * static control data and the lazily acquired IQuillon. BindControlData hands back the control
 * data and the two event slots, in the order of kEventDispIDs. The IQuillon reference is queried
 * from the OLE object on first use, cached in intf_ and reset in the destructor.
 */
#include "demo/Quillonx_TLB.h"

#include "platform/com/bstr.h"

namespace {

// Treats the record as a flat array of sizeof(R)/sizeof(BSTR) strings. Each field is set to null
// after it is freed, so the record holds no pointer to a released string.
template <class R>
void FreeAll(R& r) {
  // Every field of the three records is a BSTR, in order and without padding.
  BSTR* fields = reinterpret_cast<BSTR*>(&r);
  for (size_t i = 0; i < sizeof(R) / sizeof(BSTR); ++i) {
    SysFreeString(fields[i]);
    fields[i] = nullptr;
  }
}

// The event ids of the control data, in slot order: the order of the event interface's table.
const DISPID kEventDispIDs[] = {QuillonEvents[0].dispid, QuillonEvents[1].dispid};

}  // namespace

void FreeRecordStrings(TPatientList& r) { FreeAll(r); }
void FreeRecordStrings(TPatientSeriesList& r) { FreeAll(r); }
void FreeRecordStrings(TPatientImageList& r) { FreeAll(r); }

QString WideText(BSTR s) { return vcl::FromBstr(s); }

const vcl::TControlData& TQuillon::CControlData() {
  // The 2 matches the two entries of kEventDispIDs and the two slots BindControlData returns.
  static const vcl::TControlData data = {CLSID_Quillon, DIID_IQuillonEvents, 2, kEventDispIDs, 0, 401};
  return data;
}

TQuillon::TQuillon(QWidget* owner, int left, int top, int width, int height)
    : vcl::TOleControl(owner, left, top, width, height) {
  setObjectName("Quillon1");
  CreateControl();
}

TQuillon::~TQuillon() { intf_.Reset(); }

void TQuillon::BindControlData(const vcl::TControlData*& data, std::vector<vcl::TStringEvent*>& eventSlots) {
  data = &CControlData();
  eventSlots = {&OnMoveSCUReceiveFile, &OnStoreSCPReceiveFile};
}

void TQuillon::AcquireControlInterface() {
  com::ComPtr<IQuillon> q;
  IUnknown* object = OleObject();
  // Throws when there is no OLE object, the query fails, or it yields null; intf_ then stays
  // empty, so the next call tries again.
  if (!object || FAILED(object->QueryInterface(IID_IQuillon, q.outVoid())) || !q)
    throw vcl::EIntfCastError("Interface not supported");
  intf_ = q;
}

void TQuillon::EnsureControlInterface() {
  if (!intf_) AcquireControlInterface();
}

IQuillon* TQuillon::InterfaceOfControl() {
  EnsureControlInterface();
  return intf_.get();
}

com::Bstr TQuillon::WideArg(const QString& s) { return com::Bstr::Attach(vcl::ToBstr(s)); }
