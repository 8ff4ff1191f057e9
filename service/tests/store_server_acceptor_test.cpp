// Association acceptance and the command loop: presentation-context answers, rejections, the
// address decision of the stop association, commands other than C-ECHO and C-STORE, and data
// sets the server cannot use. Clients written here propose exactly what each case needs.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <functional>
#include <map>
#include <thread>

#include "stop_title.h"
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CapturedOutput;
using storetest::CountOccurrences;
using storetest::InProcessServer;

namespace {

// A SOP class the server has no entry for: with default settings it is refused as an unsupported
// abstract syntax, and only the promiscuous rows expect it accepted.
const char* kPrivateClass = "1.2.826.0.1.3680043.9.9999.2";

// One presentation context to propose. DICOM requires odd context IDs, which is why every row here
// uses 1, 3, 5 and so on.
struct Proposal {
  T_ASC_PresentationContextID id;
  const char* abstractSyntax;
  std::vector<const char*> transferSyntaxes;
};

// The defaults matter because answers is read with operator[]. A context the acknowledgement never
// listed then reads as ASC_P_NOREASON with an empty syntax, which matches no expected result, so
// it fails the check instead of passing silently.
struct Answer {
  T_ASC_P_ResultReason result = ASC_P_NOREASON;
  std::string transferSyntax;
};

// A requestor that proposes the given contexts, then runs `work` on the accepted association
// and releases it (unless work aborted it).
struct TestClient {
  int port = 0;
  std::vector<Proposal> proposals;
  // Copied over the parameters' own application context name before the request, so a test can
  // propose a name the server must reject.
  const char* applicationContext = UID_StandardApplicationContext;
  // Runs only after the association was accepted, with the live association. It sets aborted when
  // the server tore the association down, so Run does not try to release it.
  std::function<void(T_ASC_Association*)> work;

  // Set from ASC_requestAssociation. A rejection leaves it equal to DUL_ASSOCIATIONREJECTED, and
  // only then is reject filled.
  OFCondition requestResult;
  T_ASC_RejectParameters reject{};
  // Keyed by presentation context ID, so the order of the acknowledgement does not matter to the
  // tests.
  std::map<int, Answer> answers;
  bool aborted = false;

  // Sets up a requestor network and parameters, proposes every context in order, then records
  // either the rejection or each answered context. If accepted, it runs work and releases the
  // association. The association and network are freed on every path.
  void Run() {
    T_ASC_Network* net = nullptr;
    // Port 0 because a requestor does not listen; 30 is the connection timeout in seconds.
    ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &net);
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, 16384);
    // Calling title TESTCLNT, called title KORVANTIS.
    ASC_setAPTitles(params, "TESTCLNT", "KORVANTIS", NULL);
    std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    // strlcpy truncates to the field size and always terminates, so an overlong test value cannot
    // overrun the DUL parameters.
    OFStandard::strlcpy(params->DULparams.applicationContextName, applicationContext,
                        sizeof params->DULparams.applicationContextName);
    for (Proposal& p : proposals)
      ASC_addPresentationContext(params, p.id, p.abstractSyntax, p.transferSyntaxes.data(),
                                 static_cast<int>(p.transferSyntaxes.size()));
    T_ASC_Association* assoc = nullptr;
    requestResult = ASC_requestAssociation(net, params, &assoc);
    // The reject parameters are only meaningful after a rejection, so they are read only in that
    // case.
    if (requestResult == DUL_ASSOCIATIONREJECTED) ASC_getRejectParameters(params, &reject);
    if (requestResult.good()) {
      // Every answered context, refused ones included, as the acknowledgement listed them.
      LST_HEAD** list = &params->DULparams.acceptedPresentationContext;
      // LST_Position makes the head the list's current element. Without it LST_Next would not
      // continue from the first entry.
      void* head = LST_Head(list);
      if (head) LST_Position(list, head);
      for (auto* pc = static_cast<DUL_PRESENTATIONCONTEXT*>(head); pc;
           pc = static_cast<DUL_PRESENTATIONCONTEXT*>(LST_Next(list)))
        answers[pc->presentationContextID] = {static_cast<T_ASC_P_ResultReason>(pc->result),
                                              pc->acceptedTransferSyntax};
      if (work) work(assoc);
      // A failed release falls back to an abort, so the server's association loop still sees the
      // association end.
      if (!aborted) {
        if (ASC_releaseAssociation(assoc).bad()) ASC_abortAssociation(assoc);
      }
    }
    // The association object can exist even when the request failed, so it is destroyed whenever
    // it was created.
    if (assoc) ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
  }
};

// Minimal settings: stored files go flat into dir as, for example, CT.1.2.3.90.1.dcm, with verbose
// output switched on.
StoreServerSettings Plain(const std::string& dir) {
  StoreServerSettings s;
  s.storage.outputDirectory = dir;
  s.storage.extension = ".dcm";
  s.storage.verbose = true;
  return s;
}

}  // namespace

// Each row starts a fresh server with its own settings and proposes a single context. Among the
// rows: by default CT offered {LEI, BEE} is given BEE whatever the proposal order. JPEG lossless
// is refused unless the preference is Lossless. FIND stays refused even when promiscuous. A
// promiscuous CT proposal of {LEI, LEE} gets LEE.
TEST(StoreServerAcceptance, PresentationContextAnswers) {
  const char* LEI = UID_LittleEndianImplicitTransferSyntax;
  const char* LEE = UID_LittleEndianExplicitTransferSyntax;
  const char* BEE = UID_BigEndianExplicitTransferSyntax;
  const char* JLL = UID_JPEGProcess14SV1TransferSyntax;
  const char* CT = UID_CTImageStorage;
  const char* FIND = UID_FINDStudyRootQueryRetrieveInformationModel;
  struct Row {
    const char* settings;  // a readable name of the server settings
    std::function<void(StoreServerSettings&)> configure;
    Proposal proposal;
    T_ASC_P_ResultReason result;
    // Compared only when result is ASC_P_ACCEPTANCE. The other rows carry an empty string.
    const char* accepted;
  } rows[] = {
      {"default", nullptr, {1, UID_VerificationSOPClass, {LEI}}, ASC_P_ACCEPTANCE, LEI},
      {"default", nullptr, {3, CT, {LEI, BEE}}, ASC_P_ACCEPTANCE, BEE},
      {"default", nullptr, {5, CT, {JLL}}, ASC_P_TRANSFERSYNTAXESNOTSUPPORTED, ""},
      {"default", nullptr, {7, FIND, {LEE}}, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""},
      {"default", nullptr, {9, kPrivateClass, {LEE}}, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""},
      {"implicit",
       [](StoreServerSettings& s) { s.preference = TransferSyntaxPreference::ImplicitOnly; },
       {1, UID_VerificationSOPClass, {LEE}},
       ASC_P_TRANSFERSYNTAXESNOTSUPPORTED,
       ""},
      {"implicit",
       [](StoreServerSettings& s) { s.preference = TransferSyntaxPreference::ImplicitOnly; },
       {3, CT, {LEE, LEI}},
       ASC_P_ACCEPTANCE,
       LEI},
      {"lossless",
       [](StoreServerSettings& s) { s.preference = TransferSyntaxPreference::Lossless; },
       {3, CT, {LEE, JLL}},
       ASC_P_ACCEPTANCE,
       JLL},
      {"big",
       [](StoreServerSettings& s) { s.preference = TransferSyntaxPreference::Big; },
       {3, CT, {LEE, BEE, LEI}},
       ASC_P_ACCEPTANCE,
       BEE},
      {"promiscuous",
       [](StoreServerSettings& s) { s.promiscuous = true; },
       {9, kPrivateClass, {BEE, LEE}},
       ASC_P_ACCEPTANCE,
       LEE},
      {"promiscuous",
       [](StoreServerSettings& s) { s.promiscuous = true; },
       {11, kPrivateClass, {JLL}},
       ASC_P_TRANSFERSYNTAXESNOTSUPPORTED,
       ""},
      {"promiscuous",
       [](StoreServerSettings& s) { s.promiscuous = true; },
       {7, FIND, {LEE}},
       ASC_P_ABSTRACTSYNTAXNOTSUPPORTED,
       ""},
      {"promiscuous", [](StoreServerSettings& s) { s.promiscuous = true; }, {3, CT, {LEI, LEE}}, ASC_P_ACCEPTANCE, LEE},
  };
  // The two directories are shared by all rows. Only the server is rebuilt per row.
  TempDir out, logs;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.settings) + " / context " + std::to_string(row.proposal.id));
    StoreServerSettings s = Plain(out.Path());
    if (row.configure) row.configure(s);
    InProcessServer server(s);
    TestClient client;
    client.proposals = {row.proposal};
    const std::string text = ServeClient(server, client, logs);
    // The association itself must be accepted even when its only context is refused. For refusals
    // the log line checked below then reports no valid context.
    ASSERT_TRUE(client.requestResult.good()) << client.requestResult.text() << text;
    EXPECT_EQ(client.answers[row.proposal.id].result, row.result);
    if (row.result == ASC_P_ACCEPTANCE)
      EXPECT_EQ(client.answers[row.proposal.id].transferSyntax, row.accepted);
    else
      EXPECT_NE(text.find("    (but no valid presentation contexts)\r\n"), std::string::npos) << text;
  }
}

// Several contexts in one request: the promiscuous pass must leave every context the earlier
// passes accepted as it was, wherever it stands in the request.
TEST(StoreServerAcceptance, EveryContextOfARequestIsAnsweredOnItsOwn) {
  // Five rows check that each context in one request gets its own answer. For example, with
  // promiscuous mode on the private class turns from refused into accepted with LEE, while CT, MR
  // and Verification keep their answers. In the last row CT appears twice, and the later context,
  // offered {LEE, LEI}, gets LEE while the earlier one gets LEI.
  const char* LEI = UID_LittleEndianImplicitTransferSyntax;
  const char* LEE = UID_LittleEndianExplicitTransferSyntax;
  const char* BEE = UID_BigEndianExplicitTransferSyntax;
  const char* JLL = UID_JPEGProcess14SV1TransferSyntax;
  const char* CT = UID_CTImageStorage;
  const char* MR = UID_MRImageStorage;
  const char* FIND = UID_FINDStudyRootQueryRetrieveInformationModel;
  // A second class unknown to the server, used to show that promiscuous mode accepts it with the
  // proposed BEE.
  const char* kOtherPrivate = "1.2.826.0.1.3680043.9.9999.3";
  struct Expect {
    T_ASC_P_ResultReason result;
    const char* accepted;
  };
  struct Row {
    bool promiscuous;
    std::vector<Proposal> proposals;
    // Indexed in parallel with proposals, so both vectors must keep the same length and order.
    std::vector<Expect> expected;  // one per proposal
  } rows[] = {
      {false,
       {{1, CT, {LEE}},
        {3, MR, {LEE}},
        {5, kPrivateClass, {LEE}},
        {7, FIND, {LEE}},
        {9, UID_VerificationSOPClass, {LEI}}},
       {{ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""},
        {ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""},
        {ASC_P_ACCEPTANCE, LEI}}},
      {true,
       {{1, CT, {LEE}},
        {3, MR, {LEE}},
        {5, kPrivateClass, {LEE}},
        {7, FIND, {LEE}},
        {9, UID_VerificationSOPClass, {LEI}}},
       {{ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""},
        {ASC_P_ACCEPTANCE, LEI}}},
      // A storage context after a private one, and refusals with 4 kept as 4.
      {true,
       {{1, kPrivateClass, {JLL}}, {3, CT, {JLL}}, {5, MR, {BEE, LEE}}, {7, kOtherPrivate, {LEI, BEE}}},
       {{ASC_P_TRANSFERSYNTAXESNOTSUPPORTED, ""},
        {ASC_P_TRANSFERSYNTAXESNOTSUPPORTED, ""},
        {ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ACCEPTANCE, BEE}}},
      {false,
       {{1, kPrivateClass, {JLL}}, {3, CT, {JLL}}, {5, MR, {BEE, LEE}}, {7, kOtherPrivate, {LEI, BEE}}},
       {{ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""},
        {ASC_P_TRANSFERSYNTAXESNOTSUPPORTED, ""},
        {ASC_P_ACCEPTANCE, LEE},
        {ASC_P_ABSTRACTSYNTAXNOTSUPPORTED, ""}}},
      // The same class twice, the second one last.
      {true,
       {{1, MR, {LEI}}, {3, kPrivateClass, {LEI}}, {5, CT, {LEI}}, {7, CT, {LEE, LEI}}},
       {{ASC_P_ACCEPTANCE, LEI}, {ASC_P_ACCEPTANCE, LEI}, {ASC_P_ACCEPTANCE, LEI}, {ASC_P_ACCEPTANCE, LEE}}},
  };
  TempDir out, logs;
  int rowNumber = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(++rowNumber) + (row.promiscuous ? " with -pm" : " without -pm"));
    StoreServerSettings s = Plain(out.Path());
    // Only the promiscuous flag differs between rows.
    s.promiscuous = row.promiscuous;
    InProcessServer server(s);
    TestClient client;
    client.proposals = row.proposals;
    const std::string text = ServeClient(server, client, logs);
    ASSERT_TRUE(client.requestResult.good()) << client.requestResult.text() << text;
    for (size_t i = 0; i < row.proposals.size(); ++i) {
      SCOPED_TRACE("context " + std::to_string(row.proposals[i].id));
      const Answer& answer = client.answers[row.proposals[i].id];
      EXPECT_EQ(answer.result, row.expected[i].result);
      // Transfer syntaxes are compared only for accepted contexts, because a refused one carries
      // none.
      if (row.expected[i].result == ASC_P_ACCEPTANCE) {
        EXPECT_EQ(answer.transferSyntax, row.expected[i].accepted);
      }
    }
  }
}

// An application context name other than the standard one: the server rejects permanently, as
// service user, for an unsupported application context name, and logs the name it received.
TEST(StoreServerAcceptance, WrongApplicationContextIsRejected) {
  TempDir out, logs;
  InProcessServer server(Plain(out.Path()));
  TestClient client;
  client.proposals = {{1, UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}};
  client.applicationContext = "1.2.3.4.5";
  const std::string text = ServeClient(server, client, logs);
  // reject was filled by Run only because this comparison holds.
  EXPECT_TRUE(client.requestResult == DUL_ASSOCIATIONREJECTED) << client.requestResult.text();
  EXPECT_EQ(client.reject.result, ASC_RESULT_REJECTEDPERMANENT);
  EXPECT_EQ(client.reject.source, ASC_SOURCE_SERVICEUSER);
  EXPECT_EQ(client.reject.reason, ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED);
  EXPECT_NE(text.find("Association Rejected: bad application context name: 1.2.3.4.5\r\n"), std::string::npos) << text;
}

// A C-FIND request, a command the server does not handle, sent on the accepted Verification
// context. DICOM gives C-FIND-RQ the command field 0x0020, hence the 0x20 in the log.
TEST(StoreServerAcceptance, OtherCommandsEndTheAssociationAndTheServerGoesOn) {
  TempDir out, logs;
  InProcessServer server(Plain(out.Path()));
  TestClient client;
  client.proposals = {{1, UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}};
  client.work = [&](T_ASC_Association* assoc) {
    T_DIMSE_Message msg;
    // Zeroing leaves every optional field of the request unset.
    memset(&msg, 0, sizeof msg);
    msg.CommandField = DIMSE_C_FIND_RQ;
    msg.msg.CFindRQ.MessageID = 7;
    OFStandard::strlcpy(msg.msg.CFindRQ.AffectedSOPClassUID, UID_VerificationSOPClass,
                        sizeof msg.msg.CFindRQ.AffectedSOPClassUID);
    msg.msg.CFindRQ.DataSetType = DIMSE_DATASET_PRESENT;
    msg.msg.CFindRQ.Priority = DIMSE_PRIORITY_MEDIUM;
    // DataSetType says a data set follows, so a small identifier data set is sent with the
    // command.
    DcmDataset keys;
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    DIMSE_sendMessageUsingMemoryData(assoc, 1, &msg, NULL, &keys, NULL, NULL);
    // The server answers with an abort; wait for it.
    T_DIMSE_Message reply;
    T_ASC_PresentationContextID id = 0;
    OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &id, &reply, NULL);
    // Only a peer abort counts. A timeout or any other failure leaves aborted false, and Run then
    // tries a normal release.
    client.aborted = cond == DUL_PEERABORTEDASSOCIATION;
  };
  const std::string text = ServeClient(server, client, logs);
  EXPECT_NE(text.find("storescp: Cannot handle command: 0x20\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("storescp: DIMSE Failure (aborting association)\r\n"), std::string::npos) << text;
  EXPECT_TRUE(client.aborted);

  // The next association is served as usual.
  TestClient echo;
  echo.proposals = {{1, UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}};
  OFCondition echoResult;
  echo.work = [&](T_ASC_Association* assoc) {
    DIC_US status = 0;
    DcmDataset* detail = nullptr;
    // Message ID 1, blocking, no timeout. The status detail set, if any, is deleted.
    echoResult = DIMSE_echoUser(assoc, 1, DIMSE_BLOCKING, 0, &status, &detail);
    delete detail;
  };
  ServeClient(server, echo, logs);
  EXPECT_TRUE(echoResult.good()) << echoResult.text();
}

// Two C-STORE requests whose data cannot be used: each must get an error or abort with no file and
// no received-file line. A normal store afterwards shows the server kept running.
TEST(StoreServerAcceptance, UnusableDataSetsGetTheirStatusAndTheServerGoesOn) {
  TempDir out, logs, src;
  // No SOP Instance UID in the data set: answered "cannot understand", and neither kept nor announced.
  DcmFileFormat noInstance;
  // SOP class and patient ID only. The instance UID travels in the command alone.
  noInstance.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  noInstance.getDataset()->putAndInsertString(DCM_PatientID, "P1");
  // A file whose last element claims more bytes than follow: the data set cannot be parsed.
  const std::string broken = src.File("broken.dcm");
  {
    TestObject spec;
    spec.instanceUid = "1.2.3.90.2";
    ASSERT_TRUE(WriteDicom(spec, broken));
    const unsigned char element[] = {0xe1, 0x7f, 0x10, 0x00, 'L', 'O', 0xf0, 0x7f, '1', '.', '2'};
    // The bytes are appended after the complete file, so everything before them still parses and
    // only the final element is bad.
    WriteFile(broken, ReadFile(broken) + std::string(reinterpret_cast<const char*>(element), sizeof element));
  }

  InProcessServer server(Plain(out.Path()));
  // Builds a CT C-STORE request with message ID 1 for the given instance UID, on the single CT
  // context.
  auto storeRequest = [](const char* instance) {
    T_DIMSE_C_StoreRQ req;
    memset(&req, 0, sizeof req);
    req.MessageID = 1;
    OFStandard::strlcpy(req.AffectedSOPClassUID, UID_CTImageStorage, sizeof req.AffectedSOPClassUID);
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, instance, sizeof req.AffectedSOPInstanceUID);
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    return req;
  };

  TestClient first;
  first.proposals = {{1, UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax}}};
  DIC_US status = 0;
  first.work = [&](T_ASC_Association* assoc) {
    T_DIMSE_C_StoreRQ req = storeRequest("1.2.3.90.1");
    T_DIMSE_C_StoreRSP rsp;
    DcmDataset* detail = nullptr;
    // status is recorded only if the exchange succeeded. Otherwise it stays 0 and the expectation
    // below fails.
    if (DIMSE_storeUser(assoc, 1, &req, NULL, noInstance.getDataset(), NULL, NULL, DIMSE_BLOCKING, 0, &rsp, &detail)
            .good())
      status = rsp.DimseStatus;
    delete detail;
  };
  std::string text = ServeClient(server, first, logs);
  EXPECT_EQ(status, STATUS_STORE_Error_CannotUnderstand);
  // The log names the file as built from the command's class and instance UIDs, even though
  // nothing is written.
  EXPECT_NE(text.find("storescp: Bad image file: " + out.File("CT.1.2.3.90.1.dcm")), std::string::npos) << text;
  // A "DSCP::FR::" line announces a received file, so none may appear for a rejected object.
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 0) << text;
  EXPECT_FALSE(FileExists(out.File("CT.1.2.3.90.1.dcm")));

  TestClient second;
  second.proposals = {{1, UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax}}};
  second.work = [&](T_ASC_Association* assoc) {
    // The toolkit's senders parse what they send, so the PDVs are written here by hand: a
    // well-formed C-STORE command, then data set bytes whose last element runs past the end.
    DcmDataset cmd;
    cmd.putAndInsertString(DCM_AffectedSOPClassUID, UID_CTImageStorage);
    cmd.putAndInsertUint16(DCM_CommandField, DIMSE_C_STORE_RQ);
    cmd.putAndInsertUint16(DCM_MessageID, 2);
    cmd.putAndInsertUint16(DCM_Priority, 0);
    // Under DICOM, 0x0101 means no data set follows and any other value means one does. 0x0102
    // announces the data set sent next.
    cmd.putAndInsertUint16(DCM_CommandDataSetType, 0x0102);
    cmd.putAndInsertString(DCM_AffectedSOPInstanceUID, "1.2.3.90.2");
    const std::string cmdFile = src.File("cmd.raw");
    // Command sets are always implicit little endian and need their group length, hence these
    // encoding options.
    cmd.saveFile(cmdFile.c_str(), EXS_LittleEndianImplicit, EET_ExplicitLength, EGL_withGL);
    std::string command = ReadFile(cmdFile);
    std::string data = storetest::BytesAfterMeta(broken);
    // Context 1, a command fragment marked as the last one, holding the whole command.
    DUL_PDV pdv{static_cast<unsigned long>(command.size()), 1, DUL_COMMANDPDV, OFTrue, command.data()};
    DUL_PDVLIST list{1, nullptr, 0, {}, &pdv};
    // The command and the data set go out as two separate writes, command first, as the server
    // expects to read them.
    DUL_WritePDVs(&assoc->DULassociation, &list);
    DUL_PDV dataPdv{static_cast<unsigned long>(data.size()), 1, DUL_DATASETPDV, OFTrue, data.data()};
    DUL_PDVLIST dataList{1, nullptr, 0, {}, &dataPdv};
    DUL_WritePDVs(&assoc->DULassociation, &dataList);
    T_DIMSE_Message reply;
    T_ASC_PresentationContextID id = 0;
    OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &id, &reply, NULL);
    // Any failure to read a reply counts as aborted, so Run skips the release on a connection the
    // server has dropped.
    second.aborted = cond.bad();
  };
  text = ServeClient(server, second, logs);
  EXPECT_NE(text.find("storescp: Store SCP Failed:\r\n"), std::string::npos) << text;
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 0) << text;
  EXPECT_FALSE(FileExists(out.File("CT.1.2.3.90.2.dcm")));

  // And the server still stores the next object.
  TestObject spec;
  spec.instanceUid = "1.2.3.90.3";
  ASSERT_TRUE(WriteDicom(spec, src.File("good.dcm")));
  // An ordinary storescu run after the two failed associations.
  RunResult r = server.Serve({"storescu", "-aec", "KORVANTIS", "127.0.0.1", "PORT", src.File("good.dcm")}, 1,
                             logs.File("peer.log"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(FileExists(out.File("CT.1.2.3.90.3.dcm")));
}

TEST(StoreServerAcceptance, OnlyLoopbackAddressesCountAsThisMachine) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"::ffff:10.1.2.3", false},
      {"fe80::1", false},
      {"::", false},
      {"192.168.127.1", false},
  };
  for (const Case& c : cases) {
    // Zeroed storage leaves the port and every other field at zero, so only the family and the
    // address vary.
    sockaddr_storage storage{};
    // A colon marks an IPv6 literal, including the IPv4-mapped forms.
    if (strchr(c.address, ':')) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1) << c.address;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1) << c.address;
    }
    EXPECT_EQ(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&storage)), c.loopback) << c.address;
  }
  // A stop association needs both titles equal to kStopAETitle and a true third argument. Each
  // false case drops exactly one of these conditions.
  EXPECT_TRUE(IsStopAssociation(kStopAETitle, kStopAETitle, true));
  EXPECT_FALSE(IsStopAssociation(kStopAETitle, kStopAETitle, false));
  EXPECT_FALSE(IsStopAssociation(kStopAETitle, "KORVANTIS", true));
  EXPECT_FALSE(IsStopAssociation("KORVANTIS", kStopAETitle, true));
}
