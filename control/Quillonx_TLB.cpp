/*
 * Builds the late-binding description of IQuillon and of the type library. Each member entry gives
 * name, dispatch id, kind, flags, value type, parameter list, return-value name, function-table
 * slot and an invoker. The slot is computed from the member pointer by SlotOf and the invoker is
 * instantiated from the same member, so the two cannot drift apart. The dispatch id, by contrast,
 * is a literal that must match QuillonDispid by hand. The results are published as IQuillonTable,
 * QuillonxTypeLibrary and QuillonEvents.
 */
#include "control/Quillonx_TLB.h"

#include <cstddef>
#include <cstring>

using com::kMemberHidden;
using com::kMemberNonBrowsable;
using com::kMemberNone;
using com::MemberKind;
using com::ParamInfo;

namespace {

// The function-table index of a virtual member, read from the member pointer (a virtual member's
// pointer holds 1 + its byte offset in the table). Taking the slot from the member itself means the
// table cannot name one entry and call another.
template <class M>
int SlotOf(M member) {
  // Mirrors the two-word member-pointer layout, a code word followed by a this-adjustment. Only
  // the first word is read.
  struct Rep {
    // Its low bit is what tells a virtual member apart from a non-virtual one in the return below.
    uintptr_t ptr;
    // Not used in finding the slot.
    ptrdiff_t adj;
  } rep;
  // Guards the copy below: if member pointers here are not exactly two words, reading them as Rep
  // would mean nothing, so the build stops instead.
  static_assert(sizeof(M) == sizeof(Rep), "member pointers of this ABI");
  // Copying the bytes is used because a member pointer cannot be cast to integers, and memcpy into
  // a same-sized trivially copyable struct is a defined way to inspect it.
  std::memcpy(&rep, &member, sizeof rep);
  // Example on a 64-bit build: get_StoreSCPIsRun follows IUnknown's 3 and IDispatch's 4 entries,
  // so its offset is 7 × 8 = 56 and ptr is 57. The low bit is set, and (57 − 1) / 8 gives slot 7.
  // A non-virtual member has the low bit clear and yields −1, which no real slot can equal.
  return (rep.ptr & 1) ? static_cast<int>((rep.ptr - 1) / sizeof(void*)) : -1;
}

// Records are not carried by late binding (the dispatch engine refuses VT_RECORD before calling).
HRESULT InvokeRecordGetter(IDispatch*, VARIANT*, VARIANT*) { return DISP_E_BADVARTYPE; }

// Parameter list for a put_ entry: one element named Value whose type matches the property. The
// entry points at this array and states its length separately, and every put entry below states 1.
const ParamInfo kPut_StoreSCPSaveFileAsDateTime[] = {{"Value", VT_BOOL}};
// BSTR properties put VT_BSTR, ports, timeouts and sizes put VT_I4, and flags put VT_BOOL. These
// match IQuillon's C++ parameter types BSTR, int32_t and VARIANT_BOOL.
const ParamInfo kPut_MoveSCUIP[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_MoveSCUPort[] = {{"Value", VT_I4}};
const ParamInfo kPut_MoveSCUCallingAETitle[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_MoveSCUCalledAETitle[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_MoveSCUMoveDstAETitle[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_MoveSCUReceivePort[] = {{"Value", VT_I4}};
const ParamInfo kPut_MoveSCUTimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_MoveSCUDIMSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_MoveSCUPDUSize[] = {{"Value", VT_I4}};
const ParamInfo kPut_FindSCUIP[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_FindSCUPort[] = {{"Value", VT_I4}};
const ParamInfo kPut_FindSCUCallingAETitle[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_FindSCUCalledAETitle[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_FindSCUTimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_FindSCUDIMSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_FindSCUPDUSize[] = {{"Value", VT_I4}};
const ParamInfo kPut_MoveSCUReceiveDir[] = {{"Value", VT_BSTR}};
const ParamInfo kPut_PatientListItemPos[] = {{"Value", VT_I4}};
const ParamInfo kPut_PatientSeriesListItemPos[] = {{"Value", VT_I4}};
const ParamInfo kPut_PatientImageListItemPos[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCPTransferSyntaxes[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCUTransferSyntaxes[] = {{"Value", VT_I4}};
// Method parameter lists follow the C++ declaration left to right and leave out the trailing
// VARIANT_BOOL* out parameter, which the entry names separately as its return value. Example:
// StartStoreSCP(Port, AET, ReceiveDir, Value) becomes three elements, count 3, with return name
// "Value".
const ParamInfo kParams_StartStoreSCP[] = {{"Port", VT_I4}, {"AET", VT_BSTR}, {"ReceiveDir", VT_BSTR}};
// These names are what a host sees for named arguments. They repeat IQuillon's parameter names so
// that both descriptions of GetPatientList read the same.
const ParamInfo kParams_GetPatientList[] = {
    {"PatientID", VT_BSTR}, {"PatientName", VT_BSTR}, {"Date", VT_BSTR}, {"Modality", VT_BSTR}};
const ParamInfo kParams_GetSeriesList[] = {{"StudyInstanceUID", VT_BSTR}, {"Modality", VT_BSTR}};
const ParamInfo kParams_GetImageList[] = {
    {"StudyInstanceUID", VT_BSTR}, {"SeriesInstanceUID", VT_BSTR}, {"Modality", VT_BSTR}};
const ParamInfo kParams_GetSeriesImages[] = {
    {"StudyInstanceUID", VT_BSTR}, {"SeriesInstanceUID", VT_BSTR}, {"Modality", VT_BSTR}};
const ParamInfo kParams_GetImage[] = {
    {"StudyInstanceUID", VT_BSTR}, {"SeriesInstanceUID", VT_BSTR}, {"SOPInstanceUID", VT_BSTR}};
// The type at each position has to agree with the C++ parameter at the same position of
// StartEchoSCU. The invoker is built from that member's signature, while this array is written by
// hand. Here Port is the only VT_I4, at index 1.
const ParamInfo kParams_StartEchoSCU[] = {
    {"HostName", VT_BSTR}, {"Port", VT_I4}, {"CalledAET", VT_BSTR}, {"CallingAET", VT_BSTR}};
// Five parameters, the longest list, so its entry states count 5.
const ParamInfo kParams_StartStoreSCU[] = {
    {"DICOMFile", VT_BSTR}, {"HostName", VT_BSTR}, {"Port", VT_I4}, {"CalledAET", VT_BSTR}, {"CallingAET", VT_BSTR}};
// Puts for the settings declared after the methods. Their entries use kMemberNone, while the
// settings declared before the methods use kMemberNonBrowsable.
const ParamInfo kPut_MoveSCUACSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_FindSCUACSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCPACSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCPDIMSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCUACSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCUDIMSETimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCUTimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_EchoSCUTimeout[] = {{"Value", VT_I4}};
const ParamInfo kPut_EchoSCUPDUSize[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCUPDUSize[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCPPDUSize[] = {{"Value", VT_I4}};
const ParamInfo kPut_OCXLanguage[] = {{"Value", VT_I4}};
const ParamInfo kPut_StoreSCPSaveFileInSubDir[] = {{"Value", VT_BOOL}};

// Each entry reads: name, dispatch id, kind, flags, value type, parameter array and count,
// return-value name, slot, invoker. A property with both accessors has two entries sharing name
// and id. The PropGet has no parameters and the return name "Value"; the PropPut has its
// one-element array and a null return name. Gets and methods use InvokerOf, puts use PutInvokerOf,
// and the three VT_RECORD gets use InvokeRecordGetter. Two patient-list fields, PatientBirthDate
// and SeriesInstanceUID, are flagged hidden. Entries follow the order of IQuillon's function
// table.
const com::MemberInfo kMembers[] = {
    {"StoreSCPIsRun", 0xCE, MemberKind::PropGet, kMemberNonBrowsable, VT_BOOL, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPIsRun), com::InvokerOf<&IQuillon::get_StoreSCPIsRun>()},
    {"StoreSCPPort", 0xD2, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPPort), com::InvokerOf<&IQuillon::get_StoreSCPPort>()},
    {"StoreSCPDir", 0xD3, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPDir), com::InvokerOf<&IQuillon::get_StoreSCPDir>()},
    {"StoreSCPAETitle", 0xD9, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPAETitle), com::InvokerOf<&IQuillon::get_StoreSCPAETitle>()},
    {"StoreSCPSaveFileAsDateTime", 0xDB, MemberKind::PropGet, kMemberNonBrowsable, VT_BOOL, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPSaveFileAsDateTime), com::InvokerOf<&IQuillon::get_StoreSCPSaveFileAsDateTime>()},
    {"StoreSCPSaveFileAsDateTime", 0xDB, MemberKind::PropPut, kMemberNonBrowsable, VT_BOOL,
     kPut_StoreSCPSaveFileAsDateTime, 1, nullptr, SlotOf(&IQuillon::put_StoreSCPSaveFileAsDateTime),
     com::PutInvokerOf<&IQuillon::put_StoreSCPSaveFileAsDateTime>()},
    {"MoveSCUMoveSuccess", 0xE2, MemberKind::PropGet, kMemberNonBrowsable, VT_BOOL, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUMoveSuccess), com::InvokerOf<&IQuillon::get_MoveSCUMoveSuccess>()},
    {"FindSCUFindSuccess", 0xE3, MemberKind::PropGet, kMemberNonBrowsable, VT_BOOL, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUFindSuccess), com::InvokerOf<&IQuillon::get_FindSCUFindSuccess>()},
    {"MoveSCUIP", 0xE4, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUIP), com::InvokerOf<&IQuillon::get_MoveSCUIP>()},
    {"MoveSCUIP", 0xE4, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_MoveSCUIP, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUIP), com::PutInvokerOf<&IQuillon::put_MoveSCUIP>()},
    {"MoveSCUPort", 0xE5, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUPort), com::InvokerOf<&IQuillon::get_MoveSCUPort>()},
    {"MoveSCUPort", 0xE5, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_MoveSCUPort, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUPort), com::PutInvokerOf<&IQuillon::put_MoveSCUPort>()},
    {"MoveSCUCallingAETitle", 0xE6, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUCallingAETitle), com::InvokerOf<&IQuillon::get_MoveSCUCallingAETitle>()},
    {"MoveSCUCallingAETitle", 0xE6, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_MoveSCUCallingAETitle, 1,
     nullptr, SlotOf(&IQuillon::put_MoveSCUCallingAETitle), com::PutInvokerOf<&IQuillon::put_MoveSCUCallingAETitle>()},
    {"MoveSCUCalledAETitle", 0xE7, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUCalledAETitle), com::InvokerOf<&IQuillon::get_MoveSCUCalledAETitle>()},
    {"MoveSCUCalledAETitle", 0xE7, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_MoveSCUCalledAETitle, 1,
     nullptr, SlotOf(&IQuillon::put_MoveSCUCalledAETitle), com::PutInvokerOf<&IQuillon::put_MoveSCUCalledAETitle>()},
    {"MoveSCUMoveDstAETitle", 0xE8, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUMoveDstAETitle), com::InvokerOf<&IQuillon::get_MoveSCUMoveDstAETitle>()},
    {"MoveSCUMoveDstAETitle", 0xE8, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_MoveSCUMoveDstAETitle, 1,
     nullptr, SlotOf(&IQuillon::put_MoveSCUMoveDstAETitle), com::PutInvokerOf<&IQuillon::put_MoveSCUMoveDstAETitle>()},
    {"MoveSCUReceivePort", 0xEC, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUReceivePort), com::InvokerOf<&IQuillon::get_MoveSCUReceivePort>()},
    {"MoveSCUReceivePort", 0xEC, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_MoveSCUReceivePort, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUReceivePort), com::PutInvokerOf<&IQuillon::put_MoveSCUReceivePort>()},
    {"MoveSCUTimeout", 0xED, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUTimeout), com::InvokerOf<&IQuillon::get_MoveSCUTimeout>()},
    {"MoveSCUTimeout", 0xED, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_MoveSCUTimeout, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUTimeout), com::PutInvokerOf<&IQuillon::put_MoveSCUTimeout>()},
    {"MoveSCUDIMSETimeout", 0xEE, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUDIMSETimeout), com::InvokerOf<&IQuillon::get_MoveSCUDIMSETimeout>()},
    {"MoveSCUDIMSETimeout", 0xEE, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_MoveSCUDIMSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUDIMSETimeout), com::PutInvokerOf<&IQuillon::put_MoveSCUDIMSETimeout>()},
    {"MoveSCUPDUSize", 0xEF, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUPDUSize), com::InvokerOf<&IQuillon::get_MoveSCUPDUSize>()},
    {"MoveSCUPDUSize", 0xEF, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_MoveSCUPDUSize, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUPDUSize), com::PutInvokerOf<&IQuillon::put_MoveSCUPDUSize>()},
    {"FindSCUIP", 0xF1, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUIP), com::InvokerOf<&IQuillon::get_FindSCUIP>()},
    {"FindSCUIP", 0xF1, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_FindSCUIP, 1, nullptr,
     SlotOf(&IQuillon::put_FindSCUIP), com::PutInvokerOf<&IQuillon::put_FindSCUIP>()},
    {"FindSCUPort", 0xF2, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUPort), com::InvokerOf<&IQuillon::get_FindSCUPort>()},
    {"FindSCUPort", 0xF2, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_FindSCUPort, 1, nullptr,
     SlotOf(&IQuillon::put_FindSCUPort), com::PutInvokerOf<&IQuillon::put_FindSCUPort>()},
    {"FindSCUCallingAETitle", 0xF3, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUCallingAETitle), com::InvokerOf<&IQuillon::get_FindSCUCallingAETitle>()},
    {"FindSCUCallingAETitle", 0xF3, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_FindSCUCallingAETitle, 1,
     nullptr, SlotOf(&IQuillon::put_FindSCUCallingAETitle), com::PutInvokerOf<&IQuillon::put_FindSCUCallingAETitle>()},
    {"FindSCUCalledAETitle", 0xF4, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUCalledAETitle), com::InvokerOf<&IQuillon::get_FindSCUCalledAETitle>()},
    {"FindSCUCalledAETitle", 0xF4, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_FindSCUCalledAETitle, 1,
     nullptr, SlotOf(&IQuillon::put_FindSCUCalledAETitle), com::PutInvokerOf<&IQuillon::put_FindSCUCalledAETitle>()},
    {"FindSCUTimeout", 0xF8, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUTimeout), com::InvokerOf<&IQuillon::get_FindSCUTimeout>()},
    {"FindSCUTimeout", 0xF8, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_FindSCUTimeout, 1, nullptr,
     SlotOf(&IQuillon::put_FindSCUTimeout), com::PutInvokerOf<&IQuillon::put_FindSCUTimeout>()},
    {"FindSCUDIMSETimeout", 0xF9, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUDIMSETimeout), com::InvokerOf<&IQuillon::get_FindSCUDIMSETimeout>()},
    {"FindSCUDIMSETimeout", 0xF9, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_FindSCUDIMSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_FindSCUDIMSETimeout), com::PutInvokerOf<&IQuillon::put_FindSCUDIMSETimeout>()},
    {"FindSCUPDUSize", 0xFA, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUPDUSize), com::InvokerOf<&IQuillon::get_FindSCUPDUSize>()},
    {"FindSCUPDUSize", 0xFA, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_FindSCUPDUSize, 1, nullptr,
     SlotOf(&IQuillon::put_FindSCUPDUSize), com::PutInvokerOf<&IQuillon::put_FindSCUPDUSize>()},
    {"MoveSCUReceiveDir", 0xFC, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUReceiveDir), com::InvokerOf<&IQuillon::get_MoveSCUReceiveDir>()},
    {"MoveSCUReceiveDir", 0xFC, MemberKind::PropPut, kMemberNonBrowsable, VT_BSTR, kPut_MoveSCUReceiveDir, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUReceiveDir), com::PutInvokerOf<&IQuillon::put_MoveSCUReceiveDir>()},
    {"MoveSCULastReceiveFile", 0xFD, MemberKind::PropGet, kMemberNonBrowsable, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCULastReceiveFile), com::InvokerOf<&IQuillon::get_MoveSCULastReceiveFile>()},
    {"CurrentPatientList", 0x103, MemberKind::PropGet, kMemberNonBrowsable, VT_RECORD, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList), &InvokeRecordGetter},
    {"CurrentPatientSeriesList", 0x104, MemberKind::PropGet, kMemberNonBrowsable, VT_RECORD, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientSeriesList), &InvokeRecordGetter},
    {"CurrentPatientImageList", 0x105, MemberKind::PropGet, kMemberNonBrowsable, VT_RECORD, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList), &InvokeRecordGetter},
    {"PatientListItemCount", 0x106, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_PatientListItemCount), com::InvokerOf<&IQuillon::get_PatientListItemCount>()},
    {"PatientSeriesListItemCount", 0x107, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_PatientSeriesListItemCount), com::InvokerOf<&IQuillon::get_PatientSeriesListItemCount>()},
    {"PatientImageListItemCount", 0x108, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_PatientImageListItemCount), com::InvokerOf<&IQuillon::get_PatientImageListItemCount>()},
    {"PatientListItemPos", 0x109, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_PatientListItemPos), com::InvokerOf<&IQuillon::get_PatientListItemPos>()},
    {"PatientListItemPos", 0x109, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_PatientListItemPos, 1, nullptr,
     SlotOf(&IQuillon::put_PatientListItemPos), com::PutInvokerOf<&IQuillon::put_PatientListItemPos>()},
    {"PatientSeriesListItemPos", 0x10A, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_PatientSeriesListItemPos), com::InvokerOf<&IQuillon::get_PatientSeriesListItemPos>()},
    {"PatientSeriesListItemPos", 0x10A, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_PatientSeriesListItemPos,
     1, nullptr, SlotOf(&IQuillon::put_PatientSeriesListItemPos),
     com::PutInvokerOf<&IQuillon::put_PatientSeriesListItemPos>()},
    {"PatientImageListItemPos", 0x10B, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_PatientImageListItemPos), com::InvokerOf<&IQuillon::get_PatientImageListItemPos>()},
    {"PatientImageListItemPos", 0x10B, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_PatientImageListItemPos, 1,
     nullptr, SlotOf(&IQuillon::put_PatientImageListItemPos),
     com::PutInvokerOf<&IQuillon::put_PatientImageListItemPos>()},
    {"StoreSCPTransferSyntaxes", 0xC9, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPTransferSyntaxes), com::InvokerOf<&IQuillon::get_StoreSCPTransferSyntaxes>()},
    {"StoreSCPTransferSyntaxes", 0xC9, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_StoreSCPTransferSyntaxes,
     1, nullptr, SlotOf(&IQuillon::put_StoreSCPTransferSyntaxes),
     com::PutInvokerOf<&IQuillon::put_StoreSCPTransferSyntaxes>()},
    {"StoreSCUTransferSyntaxes", 0xCB, MemberKind::PropGet, kMemberNonBrowsable, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCUTransferSyntaxes), com::InvokerOf<&IQuillon::get_StoreSCUTransferSyntaxes>()},
    {"StoreSCUTransferSyntaxes", 0xCB, MemberKind::PropPut, kMemberNonBrowsable, VT_I4, kPut_StoreSCUTransferSyntaxes,
     1, nullptr, SlotOf(&IQuillon::put_StoreSCUTransferSyntaxes),
     com::PutInvokerOf<&IQuillon::put_StoreSCUTransferSyntaxes>()},
    {"StartStoreSCP", 0xCA, MemberKind::Method, kMemberNone, VT_BOOL, kParams_StartStoreSCP, 3, "Value",
     SlotOf(&IQuillon::StartStoreSCP), com::InvokerOf<&IQuillon::StartStoreSCP>()},
    {"StopStoreSCP", 0xCC, MemberKind::Method, kMemberNone, VT_BOOL, nullptr, 0, "Value",
     SlotOf(&IQuillon::StopStoreSCP), com::InvokerOf<&IQuillon::StopStoreSCP>()},
    {"GetPatientList", 0xD4, MemberKind::Method, kMemberNone, VT_BOOL, kParams_GetPatientList, 4, "Value",
     SlotOf(&IQuillon::GetPatientList), com::InvokerOf<&IQuillon::GetPatientList>()},
    {"GetSeriesList", 0xD7, MemberKind::Method, kMemberNone, VT_BOOL, kParams_GetSeriesList, 2, "Value",
     SlotOf(&IQuillon::GetSeriesList), com::InvokerOf<&IQuillon::GetSeriesList>()},
    {"GetImageList", 0xD8, MemberKind::Method, kMemberNone, VT_BOOL, kParams_GetImageList, 3, "Value",
     SlotOf(&IQuillon::GetImageList), com::InvokerOf<&IQuillon::GetImageList>()},
    {"GetSeriesImages", 0xDA, MemberKind::Method, kMemberNone, VT_BOOL, kParams_GetSeriesImages, 3, "Value",
     SlotOf(&IQuillon::GetSeriesImages), com::InvokerOf<&IQuillon::GetSeriesImages>()},
    {"GetImage", 0xDE, MemberKind::Method, kMemberNone, VT_BOOL, kParams_GetImage, 3, "Value",
     SlotOf(&IQuillon::GetImage), com::InvokerOf<&IQuillon::GetImage>()},
    {"StartEchoSCU", 0xDF, MemberKind::Method, kMemberNone, VT_BOOL, kParams_StartEchoSCU, 4, "Value",
     SlotOf(&IQuillon::StartEchoSCU), com::InvokerOf<&IQuillon::StartEchoSCU>()},
    {"StartStoreSCU", 0xDC, MemberKind::Method, kMemberNone, VT_BOOL, kParams_StartStoreSCU, 5, "Value",
     SlotOf(&IQuillon::StartStoreSCU), com::InvokerOf<&IQuillon::StartStoreSCU>()},
    {"MoveSCUACSETimeout", 0xDD, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_MoveSCUACSETimeout), com::InvokerOf<&IQuillon::get_MoveSCUACSETimeout>()},
    {"MoveSCUACSETimeout", 0xDD, MemberKind::PropPut, kMemberNone, VT_I4, kPut_MoveSCUACSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_MoveSCUACSETimeout), com::PutInvokerOf<&IQuillon::put_MoveSCUACSETimeout>()},
    {"FindSCUACSETimeout", 0xE9, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_FindSCUACSETimeout), com::InvokerOf<&IQuillon::get_FindSCUACSETimeout>()},
    {"FindSCUACSETimeout", 0xE9, MemberKind::PropPut, kMemberNone, VT_I4, kPut_FindSCUACSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_FindSCUACSETimeout), com::PutInvokerOf<&IQuillon::put_FindSCUACSETimeout>()},
    {"StoreSCPACSETimeout", 0xEA, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPACSETimeout), com::InvokerOf<&IQuillon::get_StoreSCPACSETimeout>()},
    {"StoreSCPACSETimeout", 0xEA, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCPACSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCPACSETimeout), com::PutInvokerOf<&IQuillon::put_StoreSCPACSETimeout>()},
    {"StoreSCPDIMSETimeout", 0xEB, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPDIMSETimeout), com::InvokerOf<&IQuillon::get_StoreSCPDIMSETimeout>()},
    {"StoreSCPDIMSETimeout", 0xEB, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCPDIMSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCPDIMSETimeout), com::PutInvokerOf<&IQuillon::put_StoreSCPDIMSETimeout>()},
    {"StoreSCUACSETimeout", 0xF0, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCUACSETimeout), com::InvokerOf<&IQuillon::get_StoreSCUACSETimeout>()},
    {"StoreSCUACSETimeout", 0xF0, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCUACSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCUACSETimeout), com::PutInvokerOf<&IQuillon::put_StoreSCUACSETimeout>()},
    {"StoreSCUDIMSETimeout", 0xF5, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCUDIMSETimeout), com::InvokerOf<&IQuillon::get_StoreSCUDIMSETimeout>()},
    {"StoreSCUDIMSETimeout", 0xF5, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCUDIMSETimeout, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCUDIMSETimeout), com::PutInvokerOf<&IQuillon::put_StoreSCUDIMSETimeout>()},
    {"StoreSCUTimeout", 0xF6, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCUTimeout), com::InvokerOf<&IQuillon::get_StoreSCUTimeout>()},
    {"StoreSCUTimeout", 0xF6, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCUTimeout, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCUTimeout), com::PutInvokerOf<&IQuillon::put_StoreSCUTimeout>()},
    {"EchoSCUTimeout", 0xF7, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_EchoSCUTimeout), com::InvokerOf<&IQuillon::get_EchoSCUTimeout>()},
    {"EchoSCUTimeout", 0xF7, MemberKind::PropPut, kMemberNone, VT_I4, kPut_EchoSCUTimeout, 1, nullptr,
     SlotOf(&IQuillon::put_EchoSCUTimeout), com::PutInvokerOf<&IQuillon::put_EchoSCUTimeout>()},
    {"EchoSCUPDUSize", 0xFB, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_EchoSCUPDUSize), com::InvokerOf<&IQuillon::get_EchoSCUPDUSize>()},
    {"EchoSCUPDUSize", 0xFB, MemberKind::PropPut, kMemberNone, VT_I4, kPut_EchoSCUPDUSize, 1, nullptr,
     SlotOf(&IQuillon::put_EchoSCUPDUSize), com::PutInvokerOf<&IQuillon::put_EchoSCUPDUSize>()},
    {"StoreSCUPDUSize", 0xFE, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCUPDUSize), com::InvokerOf<&IQuillon::get_StoreSCUPDUSize>()},
    {"StoreSCUPDUSize", 0xFE, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCUPDUSize, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCUPDUSize), com::PutInvokerOf<&IQuillon::put_StoreSCUPDUSize>()},
    {"StoreSCPPDUSize", 0xFF, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPPDUSize), com::InvokerOf<&IQuillon::get_StoreSCPPDUSize>()},
    {"StoreSCPPDUSize", 0xFF, MemberKind::PropPut, kMemberNone, VT_I4, kPut_StoreSCPPDUSize, 1, nullptr,
     SlotOf(&IQuillon::put_StoreSCPPDUSize), com::PutInvokerOf<&IQuillon::put_StoreSCPPDUSize>()},
    {"CurrentPatientList_Modality", 0x100, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_Modality), com::InvokerOf<&IQuillon::get_CurrentPatientList_Modality>()},
    {"CurrentPatientList_PatientName", 0x101, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_PatientName),
     com::InvokerOf<&IQuillon::get_CurrentPatientList_PatientName>()},
    {"CurrentPatientList_PatientID", 0x102, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_PatientID),
     com::InvokerOf<&IQuillon::get_CurrentPatientList_PatientID>()},
    {"CurrentPatientList_PatientSex", 0x10C, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_PatientSex),
     com::InvokerOf<&IQuillon::get_CurrentPatientList_PatientSex>()},
    {"CurrentPatientList_PatientBirthDate", 0x10D, MemberKind::PropGet, kMemberHidden, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_PatientBirthDate),
     com::InvokerOf<&IQuillon::get_CurrentPatientList_PatientBirthDate>()},
    {"CurrentPatientList_Date", 0x10E, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_Date), com::InvokerOf<&IQuillon::get_CurrentPatientList_Date>()},
    {"CurrentPatientList_Time", 0x10F, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_Time), com::InvokerOf<&IQuillon::get_CurrentPatientList_Time>()},
    {"CurrentPatientList_StudyInstanceUID", 0x110, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_StudyInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientList_StudyInstanceUID>()},
    {"CurrentPatientList_SeriesInstanceUID", 0x111, MemberKind::PropGet, kMemberHidden, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientList_SeriesInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientList_SeriesInstanceUID>()},
    {"CurrentPatientSeriesList_SeriesNumber", 0x112, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientSeriesList_SeriesNumber),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_SeriesNumber>()},
    {"CurrentPatientSeriesList_SeriesDate", 0x113, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientSeriesList_SeriesDate),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_SeriesDate>()},
    {"CurrentPatientSeriesList_SeriesTime", 0x114, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientSeriesList_SeriesTime),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_SeriesTime>()},
    {"CurrentPatientSeriesList_Modality", 0x115, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientSeriesList_Modality),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_Modality>()},
    {"CurrentPatientSeriesList_SeriesDescription", 0x116, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0,
     "Value", SlotOf(&IQuillon::get_CurrentPatientSeriesList_SeriesDescription),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_SeriesDescription>()},
    {"CurrentPatientSeriesList_StudyInstanceUID", 0x117, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientSeriesList_StudyInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_StudyInstanceUID>()},
    {"CurrentPatientSeriesList_SeriesInstanceUID", 0x118, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0,
     "Value", SlotOf(&IQuillon::get_CurrentPatientSeriesList_SeriesInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientSeriesList_SeriesInstanceUID>()},
    {"CurrentPatientImageList_SeriesNumber", 0x119, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList_SeriesNumber),
     com::InvokerOf<&IQuillon::get_CurrentPatientImageList_SeriesNumber>()},
    {"CurrentPatientImageList_InstanceNumber", 0x11A, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList_InstanceNumber),
     com::InvokerOf<&IQuillon::get_CurrentPatientImageList_InstanceNumber>()},
    {"CurrentPatientImageList_Modality", 0x11B, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList_Modality),
     com::InvokerOf<&IQuillon::get_CurrentPatientImageList_Modality>()},
    {"CurrentPatientImageList_StudyInstanceUID", 0x11C, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList_StudyInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientImageList_StudyInstanceUID>()},
    {"CurrentPatientImageList_SeriesInstanceUID", 0x11D, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList_SeriesInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientImageList_SeriesInstanceUID>()},
    {"CurrentPatientImageList_SOPInstanceUID", 0x11E, MemberKind::PropGet, kMemberNone, VT_BSTR, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_CurrentPatientImageList_SOPInstanceUID),
     com::InvokerOf<&IQuillon::get_CurrentPatientImageList_SOPInstanceUID>()},
    {"OCXLanguage", 0x11F, MemberKind::PropGet, kMemberNone, VT_I4, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_OCXLanguage), com::InvokerOf<&IQuillon::get_OCXLanguage>()},
    {"OCXLanguage", 0x11F, MemberKind::PropPut, kMemberNone, VT_I4, kPut_OCXLanguage, 1, nullptr,
     SlotOf(&IQuillon::put_OCXLanguage), com::PutInvokerOf<&IQuillon::put_OCXLanguage>()},
    {"StoreSCPSaveFileInSubDir", 0xCD, MemberKind::PropGet, kMemberNone, VT_BOOL, nullptr, 0, "Value",
     SlotOf(&IQuillon::get_StoreSCPSaveFileInSubDir), com::InvokerOf<&IQuillon::get_StoreSCPSaveFileInSubDir>()},
    {"StoreSCPSaveFileInSubDir", 0xCD, MemberKind::PropPut, kMemberNone, VT_BOOL, kPut_StoreSCPSaveFileInSubDir, 1,
     nullptr, SlotOf(&IQuillon::put_StoreSCPSaveFileInSubDir),
     com::PutInvokerOf<&IQuillon::put_StoreSCPSaveFileInSubDir>()},
    {"ReInitialize", 0xD0, MemberKind::Method, kMemberNone, VT_BOOL, nullptr, 0, "Result",
     SlotOf(&IQuillon::ReInitialize), com::InvokerOf<&IQuillon::ReInitialize>()},
};

// Interfaces the type library lists, each by id and name: the dual interface first, then the event
// interface.
const com::TypeLibInterface kInterfaces[] = {
    {IID_IQuillon, "IQuillon"},
    {DIID_IQuillonEvents, "IQuillonEvents"},
};

}  // namespace

// The count comes from the array's size, so adding or removing an entry in kMembers needs no
// second edit here.
const com::DispatchTable IQuillonTable = {kMembers, sizeof kMembers / sizeof kMembers[0]};

// Library id, name and description string, the version 3.9 from the header constants, a neutral
// locale, the control flag, and the interface list. The list's length is computed the same way as
// the table count above.
const com::TypeLibraryInfo QuillonxTypeLibrary = {
    LIBID_Quillonx,        "Quillonx",           "Quillonx Library",
    QuillonxMajorVersion,  QuillonxMinorVersion, LOCALE_NEUTRAL,
    com::LIBFLAG_FCONTROL, kInterfaces,          sizeof kInterfaces / sizeof kInterfaces[0]};

// Fixed at two entries and listed as OnMoveSCUReceiveFile (0xCA) before OnStoreSCPReceiveFile
// (0xC9), the reverse of their id order. An index into this array therefore does not follow the
// ids' order.
const QuillonEventInfo QuillonEvents[2] = {
    {QuillonEventDispid::OnMoveSCUReceiveFile},
    {QuillonEventDispid::OnStoreSCPReceiveFile},
};
