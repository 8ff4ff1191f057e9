// The control Quillon as a host programs it: the identifiers of the type library Quillonx 3.9, of its
// interfaces, its coclass and its records; the records; the dual interface IQuillon with its function
// table in order; the event interface; and the dispatch ids of both. The identifiers were generated once
// and never change. This is the header a host includes (with the platform's com headers); the control
// library itself is reached only through the registry and its class factory, never linked.
#pragma once

#include "platform/com/interfaces.h"

// Type library id. QuillonxTypeLibrary pairs it with QuillonxMajorVersion and
// QuillonxMinorVersion, so a host that asks for this library by id must also ask for that version
// pair.
inline constexpr GUID LIBID_Quillonx = {0x568FAE8E, 0x2AC7, 0x4C28, {0x91, 0x47, 0x55, 0x52, 0x71, 0xD6, 0xB9, 0x85}};
// Interface id of the dual interface. The same value is stored as IQuillon::kIid and is the first
// entry of the type library's interface list, so all three places must agree.
inline constexpr IID IID_IQuillon = {0x4F6C886E, 0xE35E, 0x447D, {0xBA, 0xBD, 0x00, 0xFC, 0xEE, 0xEC, 0xDD, 0x50}};
// Id of the outgoing event interface. IQuillonEvents declares no methods of its own, so a sink
// registered for this id answers every event through IDispatch::Invoke.
inline constexpr IID DIID_IQuillonEvents = {
    0x1180313B, 0x73A7, 0x4078, {0x95, 0x74, 0xEB, 0xF2, 0x50, 0x41, 0x7C, 0x84}};
// Class id a host hands to the class factory to create the control. It is the only id here that
// names an object rather than an interface, a library or a record.
inline constexpr CLSID CLSID_Quillon = {0x2DA0529E, 0x73C8, 0x413C, {0xB8, 0x12, 0xAC, 0xE2, 0x07, 0xB6, 0xC6, 0x39}};
// Record type ids for the three structs below. The ids name the records to the type system, while
// the structs fix their memory layout.
inline constexpr GUID GUID_TPatientList = {
    0x66B4D73C, 0x852C, 0x418D, {0x8F, 0x2A, 0x90, 0xD6, 0x5E, 0x03, 0x3E, 0x7F}};
inline constexpr GUID GUID_TPatientSeriesList = {
    0xC79564C8, 0x274F, 0x4129, {0x9F, 0x68, 0xEB, 0x2D, 0xD5, 0x49, 0xFB, 0x70}};
inline constexpr GUID GUID_TPatientImageList = {
    0x61838F7A, 0xD4A9, 0x4DD3, {0xB3, 0x8F, 0xF9, 0xB6, 0x8E, 0x96, 0x40, 0x67}};

// Version pair of the type library, 3.9. Changing either number changes which library a host bound
// to the old pair asks for.
inline constexpr uint16_t QuillonxMajorVersion = 3;
inline constexpr uint16_t QuillonxMinorVersion = 9;
// Program id of the library-dot-class form, matching the library name "Quillonx" and the class
// name. It is paired with CLSID_Quillon, and QuillonDescription is the readable name that goes
// with it.
inline constexpr char QuillonProgId[] = "Quillonx.Quillon";
inline constexpr char QuillonDescription[] = "Quillon Control";

// Records: every field a BSTR (null is the empty string), in this order.
struct TPatientList {
  // The record crosses the interface as raw memory written through the caller's pointer, so field
  // position is the contract. Moving or inserting a field breaks every host built against this
  // order. By COM's rule for out values, each BSTR the control places here belongs to the caller
  // to free.
  BSTR Modality;
  BSTR PatientName;
  BSTR PatientID;
  BSTR PatientSex;
  BSTR PatientBirthDate;
  BSTR Date;
  BSTR Time;
  // StudyInstanceUID and SeriesInstanceUID appear by the same names as parameters of
  // GetSeriesList, GetImageList, GetSeriesImages and GetImage.
  BSTR StudyInstanceUID;
  BSTR SeriesInstanceUID;
};

// One entry of the series list, filled whole by get_CurrentPatientSeriesList. It can also be read
// one field at a time through the CurrentPatientSeriesList_ getters, which are declared in the
// same order as these fields.
struct TPatientSeriesList {
  BSTR SeriesNumber;
  BSTR SeriesDate;
  BSTR SeriesTime;
  BSTR Modality;
  BSTR SeriesDescription;
  BSTR StudyInstanceUID;
  BSTR SeriesInstanceUID;
};

// One entry of the image list. Unlike the other two records it carries SOPInstanceUID, the third
// identifier that GetImage takes besides the study and series ids.
struct TPatientImageList {
  BSTR SeriesNumber;
  BSTR InstanceNumber;
  BSTR Modality;
  BSTR StudyInstanceUID;
  BSTR SeriesInstanceUID;
  BSTR SOPInstanceUID;
};

// These stop the build if a field is added or removed, or if the struct gains padding, because
// each record must be exactly its count of pointers wide. Example: on a 64-bit build TPatientList
// must be 9 × 8 = 72 bytes.
static_assert(sizeof(TPatientList) == 9 * sizeof(BSTR), "TPatientList has 9 fields");
static_assert(sizeof(TPatientSeriesList) == 7 * sizeof(BSTR), "TPatientSeriesList has 7 fields");
static_assert(sizeof(TPatientImageList) == 6 * sizeof(BSTR), "TPatientImageList has 6 fields");

// "Dispatch interface for Quillon Control". Function table: IUnknown (3), IDispatch (4), then these.
struct IQuillon : IDispatch {
  // Keeps the interface id on the type itself, so code that is given IQuillon can find its id
  // without naming IID_IQuillon separately.
  static constexpr IID kIid = IID_IQuillon;
  // First member after IUnknown's three entries (slots 0–2) and IDispatch's four (slots 3–6), so
  // it sits at slot 7. Hosts index the function table by position, so new members may only be
  // appended after ReInitialize, never inserted, removed or reordered.
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPIsRun(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPPort(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPDir(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPAETitle(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPSaveFileAsDateTime(VARIANT_BOOL* Value) = 0;
  // A read-write property is a get_ that writes through a pointer followed by a put_ that takes
  // the value directly. The pair must stay adjacent in this order, because each occupies its own
  // slot.
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCPSaveFileAsDateTime(VARIANT_BOOL Value) = 0;
  // Read-only: no put_ exists for these two flags.
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUMoveSuccess(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUFindSuccess(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUIP(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUIP(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUPort(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUPort(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUCallingAETitle(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUCallingAETitle(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUCalledAETitle(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUCalledAETitle(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUMoveDstAETitle(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUMoveDstAETitle(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUReceivePort(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUReceivePort(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUTimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUTimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUDIMSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUDIMSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUPDUSize(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUPDUSize(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUIP(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUIP(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUPort(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUPort(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUCallingAETitle(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUCallingAETitle(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUCalledAETitle(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUCalledAETitle(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUTimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUTimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUDIMSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUDIMSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUPDUSize(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUPDUSize(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUReceiveDir(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUReceiveDir(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCULastReceiveFile(BSTR* Value) = 0;
  // Whole-record getters: the callee writes every field of the caller's struct. Late binding
  // refuses VT_RECORD (see InvokeRecordGetter in Quillonx_TLB.cpp), so script hosts must use the
  // per-field getters further down.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList(TPatientList* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList(TPatientSeriesList* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList(TPatientImageList* Value) = 0;
  // The CurrentPatient getters take no index argument, so which entry they report comes from the
  // control's own state. The writable ItemPos properties are the only index a host can set through
  // this interface.
  virtual HRESULT STDMETHODCALLTYPE get_PatientListItemCount(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PatientSeriesListItemCount(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PatientImageListItemCount(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PatientListItemPos(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PatientListItemPos(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PatientSeriesListItemPos(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PatientSeriesListItemPos(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PatientImageListItemPos(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PatientImageListItemPos(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPTransferSyntaxes(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCPTransferSyntaxes(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCUTransferSyntaxes(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCUTransferSyntaxes(int32_t Value) = 0;
  // Operation methods return two results. The HRESULT says whether the call itself went through,
  // and *Value carries the operation's own outcome, so a host must check both. A true VARIANT_BOOL
  // is VARIANT_TRUE, which is -1, not 1.
  virtual HRESULT STDMETHODCALLTYPE StartStoreSCP(int32_t Port, BSTR AET, BSTR ReceiveDir, VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopStoreSCP(VARIANT_BOOL* Value) = 0;
  // COM treats a null BSTR as equal to an empty one, so a host may pass null wherever it would
  // pass an empty filter string.
  virtual HRESULT STDMETHODCALLTYPE GetPatientList(BSTR PatientID, BSTR PatientName, BSTR Date, BSTR Modality,
                                                   VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSeriesList(BSTR StudyInstanceUID, BSTR Modality, VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetImageList(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR Modality,
                                                 VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSeriesImages(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR Modality,
                                                    VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetImage(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR SOPInstanceUID,
                                             VARIANT_BOOL* Value) = 0;
  // Under late binding, IDispatch::Invoke receives arguments last-first. A host building
  // DISPPARAMS for StartEchoSCU therefore puts CallingAET at index 0 and HostName at index 3, with
  // the int32_t Port at index 2.
  virtual HRESULT STDMETHODCALLTYPE StartEchoSCU(BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET,
                                                 VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartStoreSCU(BSTR DICOMFile, BSTR HostName, int32_t Port, BSTR CalledAET,
                                                  BSTR CallingAET, VARIANT_BOOL* Value) = 0;
  // These settings follow the methods in the table, so their slots come after StartStoreSCU's.
  // Only position here fixes a slot, not grouping by name.
  virtual HRESULT STDMETHODCALLTYPE get_MoveSCUACSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MoveSCUACSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FindSCUACSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FindSCUACSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPACSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCPACSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPDIMSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCPDIMSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCUACSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCUACSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCUDIMSETimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCUDIMSETimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCUTimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCUTimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EchoSCUTimeout(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_EchoSCUTimeout(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EchoSCUPDUSize(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_EchoSCUPDUSize(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCUPDUSize(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCUPDUSize(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPPDUSize(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCPPDUSize(int32_t Value) = 0;
  // Per-field getters in the same order as TPatientList's fields. Each returns a plain BSTR, which
  // late binding can carry, unlike the whole-record getter above.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_Modality(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientName(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientID(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientSex(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientBirthDate(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_Date(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_Time(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_StudyInstanceUID(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientList_SeriesInstanceUID(BSTR* Value) = 0;
  // Same per-field pattern for TPatientSeriesList, seven getters in its field order.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesNumber(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesDate(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesTime(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_Modality(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesDescription(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_StudyInstanceUID(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesInstanceUID(BSTR* Value) = 0;
  // Same per-field pattern for TPatientImageList, ending with SOPInstanceUID as the record does.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_SeriesNumber(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_InstanceNumber(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_Modality(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_StudyInstanceUID(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_SeriesInstanceUID(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_SOPInstanceUID(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_OCXLanguage(int32_t* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_OCXLanguage(int32_t Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StoreSCPSaveFileInSubDir(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StoreSCPSaveFileInSubDir(VARIANT_BOOL Value) = 0;
  // Last slot of the table. Its out parameter is named Result, the only one not named Value, and
  // the dispatch table in Quillonx_TLB.cpp repeats that name.
  virtual HRESULT STDMETHODCALLTYPE ReInitialize(VARIANT_BOOL* Result) = 0;
};

// "Events interface for Quillon Control": a dispatch interface, raised through IDispatch::Invoke.
struct IQuillonEvents : IDispatch {
  // Events are not in this function table; they arrive through the sink's IDispatch::Invoke with
  // an id from QuillonEventDispid.
  static constexpr IID kIid = DIID_IQuillonEvents;
};

// Dispatch ids of IQuillon's members (a property's get and put share one).
namespace QuillonDispid {
// Ids are fixed per member and do not follow the function table. StoreSCPTransferSyntaxes (0xC9)
// is lower than StoreSCPIsRun (0xCE) yet sits later in the table, so neither order can be derived
// from the other.
constexpr DISPID StoreSCPIsRun = 0xCE;
constexpr DISPID StoreSCPPort = 0xD2;
constexpr DISPID StoreSCPDir = 0xD3;
constexpr DISPID StoreSCPAETitle = 0xD9;
constexpr DISPID StoreSCPSaveFileAsDateTime = 0xDB;
constexpr DISPID MoveSCUMoveSuccess = 0xE2;
constexpr DISPID FindSCUFindSuccess = 0xE3;
constexpr DISPID MoveSCUIP = 0xE4;
constexpr DISPID MoveSCUPort = 0xE5;
constexpr DISPID MoveSCUCallingAETitle = 0xE6;
constexpr DISPID MoveSCUCalledAETitle = 0xE7;
constexpr DISPID MoveSCUMoveDstAETitle = 0xE8;
constexpr DISPID MoveSCUReceivePort = 0xEC;
constexpr DISPID MoveSCUTimeout = 0xED;
constexpr DISPID MoveSCUDIMSETimeout = 0xEE;
constexpr DISPID MoveSCUPDUSize = 0xEF;
constexpr DISPID FindSCUIP = 0xF1;
constexpr DISPID FindSCUPort = 0xF2;
constexpr DISPID FindSCUCallingAETitle = 0xF3;
constexpr DISPID FindSCUCalledAETitle = 0xF4;
constexpr DISPID FindSCUTimeout = 0xF8;
constexpr DISPID FindSCUDIMSETimeout = 0xF9;
constexpr DISPID FindSCUPDUSize = 0xFA;
constexpr DISPID MoveSCUReceiveDir = 0xFC;
constexpr DISPID MoveSCULastReceiveFile = 0xFD;
// The three record properties have ids like any other member, but a late-bound call on them is
// refused before the control is reached.
constexpr DISPID CurrentPatientList = 0x103;
constexpr DISPID CurrentPatientSeriesList = 0x104;
constexpr DISPID CurrentPatientImageList = 0x105;
constexpr DISPID PatientListItemCount = 0x106;
constexpr DISPID PatientSeriesListItemCount = 0x107;
constexpr DISPID PatientImageListItemCount = 0x108;
constexpr DISPID PatientListItemPos = 0x109;
constexpr DISPID PatientSeriesListItemPos = 0x10A;
constexpr DISPID PatientImageListItemPos = 0x10B;
// Declared here in table order, although their ids are below the first entry's. StartStoreSCP's
// 0xCA lies between the two transfer-syntax ids.
constexpr DISPID StoreSCPTransferSyntaxes = 0xC9;
constexpr DISPID StoreSCUTransferSyntaxes = 0xCB;
constexpr DISPID StartStoreSCP = 0xCA;
constexpr DISPID StopStoreSCP = 0xCC;
constexpr DISPID GetPatientList = 0xD4;
constexpr DISPID GetSeriesList = 0xD7;
constexpr DISPID GetImageList = 0xD8;
constexpr DISPID GetSeriesImages = 0xDA;
constexpr DISPID GetImage = 0xDE;
constexpr DISPID StartEchoSCU = 0xDF;
constexpr DISPID StartStoreSCU = 0xDC;
constexpr DISPID MoveSCUACSETimeout = 0xDD;
constexpr DISPID FindSCUACSETimeout = 0xE9;
constexpr DISPID StoreSCPACSETimeout = 0xEA;
constexpr DISPID StoreSCPDIMSETimeout = 0xEB;
constexpr DISPID StoreSCUACSETimeout = 0xF0;
constexpr DISPID StoreSCUDIMSETimeout = 0xF5;
constexpr DISPID StoreSCUTimeout = 0xF6;
constexpr DISPID EchoSCUTimeout = 0xF7;
constexpr DISPID EchoSCUPDUSize = 0xFB;
constexpr DISPID StoreSCUPDUSize = 0xFE;
constexpr DISPID StoreSCPPDUSize = 0xFF;
// The per-field ids run 0x100–0x102, then jump to 0x10C for PatientSex because 0x103–0x10B already
// belong to the record, count and position properties above. From there they continue without a
// gap to OCXLanguage at 0x11F.
constexpr DISPID CurrentPatientList_Modality = 0x100;
constexpr DISPID CurrentPatientList_PatientName = 0x101;
constexpr DISPID CurrentPatientList_PatientID = 0x102;
constexpr DISPID CurrentPatientList_PatientSex = 0x10C;
constexpr DISPID CurrentPatientList_PatientBirthDate = 0x10D;
constexpr DISPID CurrentPatientList_Date = 0x10E;
constexpr DISPID CurrentPatientList_Time = 0x10F;
constexpr DISPID CurrentPatientList_StudyInstanceUID = 0x110;
constexpr DISPID CurrentPatientList_SeriesInstanceUID = 0x111;
constexpr DISPID CurrentPatientSeriesList_SeriesNumber = 0x112;
constexpr DISPID CurrentPatientSeriesList_SeriesDate = 0x113;
constexpr DISPID CurrentPatientSeriesList_SeriesTime = 0x114;
constexpr DISPID CurrentPatientSeriesList_Modality = 0x115;
constexpr DISPID CurrentPatientSeriesList_SeriesDescription = 0x116;
constexpr DISPID CurrentPatientSeriesList_StudyInstanceUID = 0x117;
constexpr DISPID CurrentPatientSeriesList_SeriesInstanceUID = 0x118;
constexpr DISPID CurrentPatientImageList_SeriesNumber = 0x119;
constexpr DISPID CurrentPatientImageList_InstanceNumber = 0x11A;
constexpr DISPID CurrentPatientImageList_Modality = 0x11B;
constexpr DISPID CurrentPatientImageList_StudyInstanceUID = 0x11C;
constexpr DISPID CurrentPatientImageList_SeriesInstanceUID = 0x11D;
constexpr DISPID CurrentPatientImageList_SOPInstanceUID = 0x11E;
constexpr DISPID OCXLanguage = 0x11F;
// Ids must stay unique within IQuillon, so a new member needs a value that appears nowhere else in
// this list.
constexpr DISPID StoreSCPSaveFileInSubDir = 0xCD;
constexpr DISPID ReInitialize = 0xD0;
}  // namespace QuillonDispid

// Dispatch ids of the events; each carries one BSTR argument.
namespace QuillonEventDispid {
// These ids are read only within the event interface. 0xC9 and 0xCA equal StoreSCPTransferSyntaxes
// and StartStoreSCP in QuillonDispid, so a sink must match them against this namespace, not that
// one.
constexpr DISPID OnStoreSCPReceiveFile = 0xC9;
constexpr DISPID OnMoveSCUReceiveFile = 0xCA;
}  // namespace QuillonEventDispid
