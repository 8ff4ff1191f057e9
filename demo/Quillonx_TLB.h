// The demo host's wrapper of the control Quillon: an OLE-control component of the form. It carries the
// control data (class identifier, event interface, event ids), the two event slots, the lazily acquired
// IQuillon reference and one member per member of IQuillon. Those members are generated at build time
// from the control library's one member table (QuillonxMembers.inc): scalar properties travel by
// dispatch id, methods and record properties through IQuillon's function table.
#pragma once

#include <QString>

#include "control/Quillonx_TLB.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/vcl/olectrls.h"

// Event slot types: (sender, the event's wide string).
using TQuillonOnMoveSCUReceiveFile = vcl::TStringEvent;   // (Sender, strReceivedFilename)
using TQuillonOnStoreSCPReceiveFile = vcl::TStringEvent;  // (Sender, sReceivedFileName)

// Releases the strings a record holds and empties its fields.
void FreeRecordStrings(TPatientList& r);
void FreeRecordStrings(TPatientSeriesList& r);
void FreeRecordStrings(TPatientImageList& r);

// A record of the caller whose strings are released when it goes.
template <class R>
struct OwnedRecord : R {
  OwnedRecord() : R{} {}
  ~OwnedRecord() { FreeRecordStrings(*this); }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
};

QString WideText(BSTR s);

class TQuillon : public vcl::TOleControl {
 public:
  TQuillon(QWidget* owner, int left = 896, int top = 640, int width = 26, int height = 26);
  ~TQuillon() override;

  // Event slots, in the order of the event ids of the control data.
  TQuillonOnMoveSCUReceiveFile OnMoveSCUReceiveFile;
  TQuillonOnStoreSCPReceiveFile OnStoreSCPReceiveFile;

  // The control's IQuillon, acquired on first use.
  IQuillon* InterfaceOfControl();

  static const vcl::TControlData& CControlData();

#include "demo/QuillonxMembers.inc"

 protected:
  void BindControlData(const vcl::TControlData*& data, std::vector<vcl::TStringEvent*>& eventSlots) override;

 private:
  void AcquireControlInterface();
  void EnsureControlInterface();
  static com::Bstr WideArg(const QString& s);

  com::ComPtr<IQuillon> intf_;
};
