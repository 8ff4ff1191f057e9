// The control object: one TQuillon per control a container places. It holds every setting of the
// control as a property of IQuillon, the three result lists, the bookkeeping of the operations and
// the container's event sink. The class is one; its members live in several files by concern:
//   QuillonImpl1.cpp        object, settings, defaults, setter rules, language, creation, exports
//   ReceivedFileEvents.cpp  the received-file lines from the worker to the event: the output queue,
//                           the pump and the raise of OnStoreSCPReceiveFile
//   QuillonLists.cpp        result lists (counts, positions, current items)
//   QuillonMessages.cpp     the bilingual message table
//   QuillonRuns.cpp         extraction of the service program and its synchronous runs
//   QuillonQueries.cpp      GetPatientList, GetSeriesList, GetImageList
//   QuillonRetrieves.cpp    GetSeriesImages, GetImage
//   QuillonEchoStore.cpp    StartEchoSCU, StartStoreSCU, the probe and stop runs
//   QuillonStoreServer.cpp  StartStoreSCP, StopStoreSCP, StoreSCPIsRun, ReInitialize, the worker, the stop
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control/AxCmps.h"
#include "control/EchoStoreCommands.h"
#include "control/QueryCommands.h"
#include "control/QuillonMessages.h"
#include "control/ReceivedFileEvents.h"
#include "control/ResultLists.h"
#include "control/Quillonx_TLB.h"
#include "control/RetrieveCommands.h"
#include "control/StoreServerCommands.h"
#include "platform/ax/error.h"
#include "platform/com/comptr.h"
#include "platform/win/messages.h"

class RunExtResource;  // the store server's worker thread (ExtExeThread)

// A null out parameter ends the member with E_POINTER (Guarded turns the error into the status).
template <class T>
void RequireOut(T* p) {
  if (!p) throw ax::ComError(E_POINTER, "null out parameter");
}

// The kind of an internal echo run.
enum class TEchoMode : int32_t { UserEcho = 0, ProbeEcho = 100, StopEcho = 200 };

// What a stop of the store server left behind on its port.
enum class TStopOutcome {
  Ended,     // the server has ended (this control's own, or another that took the stop)
  ServesOn,  // a server still serves there: ours, busy with an association, or one that ignored the stop
  NoAnswer,  // nothing took the stop, and no server of this control runs
};

// The argument of ClearResultLists.
enum TResultListKind : int32_t { AllResultLists = 0, PatientResultList = 1, SeriesResultList = 2, ImageResultList = 3 };

// One command line of a run of the service program: element 0 is the program path, element 1 the
// mode keyword, then options and parameters, each element exactly one argument of the child.
using CommandLine = std::vector<std::string>;

// Items of the result lists: the fields of the records, held as wide strings (empty = absent).
using TPatientItem = quillon::PatientItem;
using TSeriesItem = quillon::SeriesItem;
using TImageItem = quillon::ImageItem;
using quillon::kResultListCapacity;  // items 1..512; item 0 is the copy of the current item

// The state one process shares among all its controls. Made on first use and freed when the library is
// unloaded; a worker thread that outlives every control pins the library, and the state with it.
struct TQuillonProcessState {
  std::atomic<int32_t> ProcessLanguage{0};  // 0 Chinese, 1 English
  std::mutex OutputQueueLock;               // guards the exchange of OutputQueue and OutputOwners
  std::shared_ptr<TOutputQueue> OutputQueue = std::make_shared<TOutputQueue>();
  // The controls alive, by their owner number: lines of a released control's server are dropped.
  std::set<uint64_t> OutputOwners;
  std::atomic<uint64_t> NextOutputOwner{1};
  std::shared_ptr<RunExtResource> StoreSCPWorker;
  // Every store-server worker that has not been freed, also those of released controls: a control going
  // away leaves its server running and must not wait for it (guarded by WorkersLock).
  std::mutex WorkersLock;
  std::vector<std::shared_ptr<RunExtResource>> Workers;
};
TQuillonProcessState& QuillonProcess();

// The in-process server of the control library (objects, locks, workers, the class factory).
ax::ComServer& QuillonServer();

class TQuillon : public TActiveXComponent, public IQuillon {
 public:
  explicit TQuillon(ax::ComServer& server);
  ~TQuillon() override;

  IDispatch* PrimaryDispatch() override { return static_cast<IQuillon*>(this); }

  // IUnknown and IDispatch of the dual interface, answered by the automation object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return DoQueryInterface(iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return DoGetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return DoGetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return DoGetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override {
    return DoInvoke(id, iid, lcid, flags, params, result, excep, argErr);
  }

  // IQuillon, in the order of its function table.
  HRESULT STDMETHODCALLTYPE get_StoreSCPIsRun(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPPort(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPDir(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPAETitle(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPSaveFileAsDateTime(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCPSaveFileAsDateTime(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUMoveSuccess(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUFindSuccess(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUIP(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUIP(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUPort(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUPort(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUCallingAETitle(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUCallingAETitle(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUCalledAETitle(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUCalledAETitle(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUMoveDstAETitle(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUMoveDstAETitle(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUReceivePort(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUReceivePort(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUTimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUTimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUDIMSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUDIMSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUPDUSize(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUPDUSize(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUIP(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUIP(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUPort(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUPort(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUCallingAETitle(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUCallingAETitle(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUCalledAETitle(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUCalledAETitle(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUTimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUTimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUDIMSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUDIMSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUPDUSize(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUPDUSize(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUReceiveDir(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUReceiveDir(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCULastReceiveFile(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList(TPatientList* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList(TPatientSeriesList* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList(TPatientImageList* Value) override;
  HRESULT STDMETHODCALLTYPE get_PatientListItemCount(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE get_PatientSeriesListItemCount(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE get_PatientImageListItemCount(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE get_PatientListItemPos(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_PatientListItemPos(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_PatientSeriesListItemPos(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_PatientSeriesListItemPos(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_PatientImageListItemPos(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_PatientImageListItemPos(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPTransferSyntaxes(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCPTransferSyntaxes(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCUTransferSyntaxes(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCUTransferSyntaxes(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE StartStoreSCP(int32_t Port, BSTR AET, BSTR ReceiveDir, VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE StopStoreSCP(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE GetPatientList(BSTR PatientID, BSTR PatientName, BSTR Date, BSTR Modality,
                                           VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE GetSeriesList(BSTR StudyInstanceUID, BSTR Modality, VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE GetImageList(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR Modality,
                                         VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE GetSeriesImages(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR Modality,
                                            VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE GetImage(BSTR StudyInstanceUID, BSTR SeriesInstanceUID, BSTR SOPInstanceUID,
                                     VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE StartEchoSCU(BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET,
                                         VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE StartStoreSCU(BSTR DICOMFile, BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET,
                                          VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_MoveSCUACSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_MoveSCUACSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_FindSCUACSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_FindSCUACSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPACSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCPACSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPDIMSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCPDIMSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCUACSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCUACSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCUDIMSETimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCUDIMSETimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCUTimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCUTimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_EchoSCUTimeout(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_EchoSCUTimeout(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_EchoSCUPDUSize(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_EchoSCUPDUSize(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCUPDUSize(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCUPDUSize(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPPDUSize(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCPPDUSize(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_Modality(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientName(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientSex(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_PatientBirthDate(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_Date(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_Time(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_StudyInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientList_SeriesInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesDate(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesTime(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_Modality(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesDescription(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_StudyInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientSeriesList_SeriesInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_SeriesNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_InstanceNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_Modality(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_StudyInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_SeriesInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentPatientImageList_SOPInstanceUID(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_OCXLanguage(int32_t* Value) override;
  HRESULT STDMETHODCALLTYPE put_OCXLanguage(int32_t Value) override;
  HRESULT STDMETHODCALLTYPE get_StoreSCPSaveFileInSubDir(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_StoreSCPSaveFileInSubDir(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE ReInitialize(VARIANT_BOOL* Result) override;

  // Overrides of the class library's hooks, in slot order.
  void EventSinkChanged(IDispatch* sink) override;
  void DefinePropertyPages(void (*add)(REFCLSID page)) override;
  void InitializeControl() override;

  // ---- Internal operations (bodies in the file of their concern) ----

  // Result lists (QuillonLists.cpp).
  void ClearResultLists(int32_t kind);
  void SetPatientListPos(int32_t v);  // the position rule, then item 0 := item[pos]
  void SetSeriesListPos(int32_t v);
  void SetImageListPos(int32_t v);

  // Messages: a modal box with the row's text and caption in the process's language (OCXLanguage),
  // error icon, one OK button, no owner (QuillonImpl1.cpp).
  void ShowTableMessage(TMessageRow row) const;

  // Service program (QuillonRuns.cpp).
  std::string ServiceProgramPath() const;  // TempFolder + "QOLBENIX"
  bool ExtractServiceProgram(const std::string& type, const std::string& name, const std::string& path);
  bool EnsureServiceProgram();
  void RenewServiceProgram();
  // Runs synchronously on the calling thread; throws when the child cannot be created.
  void RunServiceCapture(const CommandLine& command, const std::string& workDir, std::string& output,
                         int32_t& exitCode);
  // The command line of the service program for `args`, its mode keyword first.
  CommandLine ServiceCommand(const std::vector<std::string>& args) const;
  // One client run of the service program with `args` in `workDir`: LastExitCode is 1 until the run
  // completes and the child's exit code after it. True when that is 0; throws as RunServiceCapture.
  bool RunClient(const std::vector<std::string>& args, const std::string& workDir, std::string& output);
  void DelayWithMessages(float milliseconds);

  // Echo runs (QuillonEchoStore.cpp): the user echo, and the control's own probe and stop runs against
  // its store server; the mode travels as an argument.
  HRESULT EchoRun(TEchoMode mode, BSTR HostName, int32_t Port, BSTR CalledAET, BSTR CallingAET, VARIANT_BOOL* Value);
  // Both wait at most StoreSCPACSETimeout seconds for the server to take their association.
  bool ProbeEcho();
  // The stop run alone: true when the server took the stop association. What becomes of the server
  // is StopEcho's concern.
  bool StopEchoRun();

  // The process-wide output queue and this control's pump (ReceivedFileEvents.cpp; the object's
  // creation and release set them up and take them down, the store server's members use them).
  void CreatePumpTimer();            // PumpTimer: 500 ms, disabled, ticking PumpStoreOutput
  static void ReplaceOutputQueue();  // a new empty process-wide queue, under its lock
  // Appends a line of the server of control `owner`; dropped when that control has been released.
  static void QueueOutputLine(uint64_t owner, const std::string& line);
  // A new control: the lines of its servers are queued from now on.
  static void AdmitOutputOwner(uint64_t owner);
  // A control going away: its lines waiting in the queue are dropped, and so are those its server
  // prints from now on.
  static void ForgetOutputOwner(uint64_t owner);
  void PumpStoreOutput();
  // Raises OnStoreSCPReceiveFile for every received-file line of this control's servers waiting in the
  // queue, in order, on the calling thread (the container's).
  void RaiseQueuedEvents();

  // Store server (QuillonStoreServer.cpp).
  // True while this control's own server process runs and holds StoreSCPPort: it serves (an
  // association may keep it busy), whatever an echo run could learn.
  bool OwnServerServes() const;
  // Frees this control's worker when it started one: waits a bounded time for the server to end, ends
  // it by its process id when it has not, then waits for the worker; disables PumpTimer and raises the
  // events of every line the server printed. Only for a server that serves nobody: one that has taken
  // its stop, has ended, or never counted as started.
  void EndOwnServer();
  // After a stop run (`stopTaken`: the run succeeded; `reachedOwn`: this control's own server held the
  // port when the run began): Ended when the server has ended, which clears StoreSCPRunning, frees the
  // worker, disables PumpTimer and raises every event of the server before it returns. A server of
  // ours that could not take the stop (it serves another association and the stop run's ACSE timeout
  // passed) serves on with its worker and pump, and is marked as running; its events so far are
  // raised. A stop taken by any other server counts only when the probe finds nothing answering
  // afterwards: one that took it and answers still serves on, and is marked as running. NoAnswer:
  // nothing took the stop, and no server of ours runs.
  TStopOutcome FinishStop(bool stopTaken, bool reachedOwn);
  // The stop run (StopEchoRun), then FinishStop, also when the run throws.
  TStopOutcome StopEcho();
  // StartStoreSCP by its steps. The checks: the receive directory exists, a server of this control
  // that runs is stopped first (false when it serves on), the service program is in place, the port
  // is in range and the title holds no NUL; a failed check shows its message (but the serving on).
  bool StoreSCPStartChecks(int32_t port, const std::string& aeTitle, const std::string& receiveDir);
  // Keeps the port, title and directory, starts this control's worker on them and its pump.
  std::shared_ptr<RunExtResource> LaunchStoreServer(int32_t port, const std::string& aeTitle,
                                                    const std::string& receiveDir);
  // Probes the server `worker` started until it answers on its port (true), ends, or the retry window
  // has passed.
  bool StartedServerAnswers(const std::shared_ptr<RunExtResource>& worker);
  // A start whose server did not answer: whatever it started is ended and the program deleted.
  void EndFailedStart();

  // Text of the settings: UTF-8, the system code page here.
  static std::string FromWide(BSTR text);
  static BSTR ToWide(const std::string& text);

  // ---- Fields, in declaration order ----
  std::unique_ptr<win::TTimer> PumpTimer;
  int32_t LastExitCode = 0;
  quillon::ResultLists Lists;  // patient, series and image list: items, counts, positions
  bool StoreSCPWorkerStarted = false;
  int32_t EchoMode = static_cast<int32_t>(TEchoMode::UserEcho);
  std::string MoveSCULastReceiveFile;
  std::string TempFolder;
  bool MoveSCUMoveSuccess = false, FindSCUFindSuccess = false;
  bool StoreSCPRunning = false;
  // The settings, one record per role, as the command builders take them: the properties read and
  // write their fields; an operation hands its role's record to the builder, with the call's own
  // arguments filled in. The echo and store records hold no peer: it comes with each call. The store
  // server's port, AE title and directory are those of the last StartStoreSCP.
  quillon::FindSettings Find;          // FindSCU...
  quillon::MoveSettings Move;          // MoveSCU...; its sortIntoSubdirectories comes from StoreSCP for each run
  quillon::EchoSettings Echo;          // EchoSCU...
  quillon::StoreSettings Store;        // StoreSCU...
  quillon::StoreSCPSettings StoreSCP;  // StoreSCP...
  com::ComPtr<IQuillonEvents> Events;
  // This control's own store-server worker, for a design that keeps one per control.
  std::shared_ptr<RunExtResource> OwnWorker;
  // The tag of the output lines of this control's servers.
  const uint64_t OutputOwner;
};

// Keeps the control alive while one of its members runs: a host may release it from an event handler
// that a message loop inside the member (a delay, a message box) calls.
class SelfReference {
 public:
  explicit SelfReference(TQuillon* q) : q_(q) { q_->AddRef(); }
  ~SelfReference() { q_->Release(); }
  SelfReference(const SelfReference&) = delete;
  SelfReference& operator=(const SelfReference&) = delete;

 private:
  TQuillon* q_;
};
