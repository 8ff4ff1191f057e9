// The control's settings, reached by dispatch id as a late-binding container reaches them: the values
// of a new control, the setter rules and their fallbacks, the language shared by the process.
#include <sys/stat.h>

#include "control/tests/host.h"

namespace {

using namespace qtest;
namespace D = QuillonDispid;

// Adds nothing to ControlHost; each test makes its own controls through it.
class Settings : public ControlHost {};

TEST_F(Settings, NewControlAnswersItsDefaults) {
  auto c = NewControl();
  ASSERT_TRUE(c);
  // Defaults per kind: ports 104, PDU sizes 16384, timeouts 0, ACSE timeouts 30 and both
  // transfer-syntax numbers 3. The language and every list count and position start at 0.
  const std::pair<DISPID, int32_t> longs[] = {
      {D::StoreSCPPort, 104},
      {D::MoveSCUPort, 104},
      {D::MoveSCUReceivePort, 104},
      {D::FindSCUPort, 104},
      {D::EchoSCUPDUSize, 16384},
      {D::StoreSCUPDUSize, 16384},
      {D::StoreSCPPDUSize, 16384},
      {D::MoveSCUPDUSize, 16384},
      {D::FindSCUPDUSize, 16384},
      {D::EchoSCUTimeout, 0},
      {D::StoreSCUTimeout, 0},
      {D::MoveSCUTimeout, 0},
      {D::FindSCUTimeout, 0},
      {D::StoreSCPDIMSETimeout, 0},
      {D::StoreSCUDIMSETimeout, 0},
      {D::MoveSCUDIMSETimeout, 0},
      {D::FindSCUDIMSETimeout, 0},
      {D::StoreSCPACSETimeout, 30},
      {D::StoreSCUACSETimeout, 30},
      {D::MoveSCUACSETimeout, 30},
      {D::FindSCUACSETimeout, 30},
      {D::StoreSCPTransferSyntaxes, 3},
      {D::StoreSCUTransferSyntaxes, 3},
      {D::OCXLanguage, 0},
      {D::PatientListItemCount, 0},
      {D::PatientSeriesListItemCount, 0},
      {D::PatientImageListItemCount, 0},
      {D::PatientListItemPos, 0},
      {D::PatientSeriesListItemPos, 0},
      {D::PatientImageListItemPos, 0},
  };
  // A failure names the property through its PropGet member, so a wrong default points at the
  // setting and not at the loop.
  for (auto [id, want] : longs) EXPECT_EQ(Long(Get(c.get(), id)), want) << Member(id, com::MemberKind::PropGet).name;
  // Every AE title starts as KORVASAET and both IPs as loopback. Directories, the last received
  // file and the current list texts start empty.
  const std::pair<DISPID, const char*> texts[] = {
      {D::StoreSCPAETitle, "KORVASAET"},
      {D::MoveSCUCallingAETitle, "KORVASAET"},
      {D::MoveSCUCalledAETitle, "KORVASAET"},
      {D::MoveSCUMoveDstAETitle, "KORVASAET"},
      {D::FindSCUCallingAETitle, "KORVASAET"},
      {D::FindSCUCalledAETitle, "KORVASAET"},
      {D::MoveSCUIP, "127.0.0.1"},
      {D::FindSCUIP, "127.0.0.1"},
      {D::StoreSCPDir, ""},
      {D::MoveSCUReceiveDir, ""},
      {D::MoveSCULastReceiveFile, ""},
      {D::CurrentPatientList_PatientName, ""},
      {D::CurrentPatientSeriesList_SeriesInstanceUID, ""},
      {D::CurrentPatientImageList_SOPInstanceUID, ""},
  };
  for (auto [id, want] : texts) EXPECT_EQ(Text(Get(c.get(), id)), want) << Member(id, com::MemberKind::PropGet).name;
  for (DISPID id :
       {D::StoreSCPSaveFileAsDateTime, D::StoreSCPSaveFileInSubDir, D::MoveSCUMoveSuccess, D::FindSCUFindSuccess})
    EXPECT_EQ(Bool(Get(c.get(), id)), VARIANT_FALSE) << Member(id, com::MemberKind::PropGet).name;
}

// The value put by dispatch id, and the value the getter must then answer.
struct SetterCase {
  DISPID id;
  int32_t given;
  int32_t stored;
};

TEST_F(Settings, IntegerSettersStoreTheirFallbackOutsideTheirRange) {
  const SetterCase cases[] = {
      // Timeouts and DIMSE timeouts: 1..999, else 0.
      {D::FindSCUTimeout, 999, 999},
      {D::FindSCUTimeout, 1, 1},
      {D::FindSCUTimeout, 1000, 0},
      {D::FindSCUTimeout, 0, 0},
      {D::FindSCUTimeout, -5, 0},
      {D::EchoSCUTimeout, 1000, 0},
      {D::StoreSCUTimeout, 500, 500},
      {D::MoveSCUTimeout, -1, 0},
      {D::FindSCUDIMSETimeout, 1000, 0},
      {D::StoreSCUDIMSETimeout, 999, 999},
      {D::StoreSCPDIMSETimeout, 0, 0},
      {D::StoreSCPDIMSETimeout, 7, 7},
      // The move DIMSE timeout takes any value.
      {D::MoveSCUDIMSETimeout, -5, -5},
      {D::MoveSCUDIMSETimeout, 5000, 5000},
      // ACSE timeouts: 1..999, else 30.
      {D::StoreSCUACSETimeout, 0, 30},
      {D::StoreSCUACSETimeout, 1000, 30},
      {D::StoreSCUACSETimeout, 1, 1},
      {D::FindSCUACSETimeout, 999, 999},
      {D::MoveSCUACSETimeout, -30, 30},
      {D::StoreSCPACSETimeout, 45, 45},
      // PDU sizes: 4096..131072, else 16384.
      {D::MoveSCUPDUSize, 4095, 16384},
      {D::MoveSCUPDUSize, 131073, 16384},
      {D::MoveSCUPDUSize, 4096, 4096},
      {D::MoveSCUPDUSize, 131072, 131072},
      {D::EchoSCUPDUSize, 0, 16384},
      {D::FindSCUPDUSize, 65536, 65536},
      {D::StoreSCUPDUSize, -1, 16384},
      {D::StoreSCPPDUSize, 8192, 8192},
      // Ports of the queries and moves are stored as given; the service program judges them.
      {D::MoveSCUPort, 0, 0},
      {D::MoveSCUPort, 70000, 70000},
      {D::FindSCUPort, -1, -1},
      {D::MoveSCUReceivePort, 40000, 40000},
      // The language: 1 English, anything else Chinese.
      {D::OCXLanguage, 1, 1},
      {D::OCXLanguage, 2, 0},
      {D::OCXLanguage, -1, 0},
      {D::OCXLanguage, 0, 0},
  };
  // One control serves every case. Its FindSCUTimeout holds 1 when 1000 is put, and the getter
  // then answers 0, so the fallback replaces the stored value rather than keeping the previous
  // one.
  auto c = NewControl();
  for (const SetterCase& k : cases) {
    ASSERT_EQ(Put(c.get(), k.id, Variant(k.given)), S_OK);
    EXPECT_EQ(Long(Get(c.get(), k.id)), k.stored) << Member(k.id, com::MemberKind::PropPut).name << " := " << k.given;
  }
}

TEST_F(Settings, TransferSyntaxNumbersMapToTheirPieces) {
  auto c = NewControl();
  // The store server has no piece for values outside 1..8 (the getter then answers 0); the store
  // client falls back to its default 3.
  for (int32_t v : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100}) {
    // Example: 9 leaves the store server answering 0 and the store client answering 3; 5 is stored
    // as 5 by both.
    const bool known = v >= 1 && v <= 8;
    ASSERT_EQ(Put(c.get(), D::StoreSCPTransferSyntaxes, Variant(v)), S_OK);
    ASSERT_EQ(Put(c.get(), D::StoreSCUTransferSyntaxes, Variant(v)), S_OK);
    EXPECT_EQ(Long(Get(c.get(), D::StoreSCPTransferSyntaxes)), known ? v : 0) << v;
    EXPECT_EQ(Long(Get(c.get(), D::StoreSCUTransferSyntaxes)), known ? v : 3) << v;
  }
}

TEST_F(Settings, BooleansStoreTrueForAnyNonZeroValue) {
  auto c = NewControl();
  for (DISPID id : {D::StoreSCPSaveFileAsDateTime, D::StoreSCPSaveFileInSubDir}) {
    // None of these is VARIANT_TRUE (-1) except -1 itself. The getter answers VARIANT_TRUE for all
    // four, so non-zero values are stored as -1.
    for (int16_t v : {int16_t(1), int16_t(-1), int16_t(2), int16_t(0x7FFF)}) {
      Variant b;
      b.vt = VT_BOOL;
      b.boolVal = v;
      ASSERT_EQ(Put(c.get(), id, b), S_OK);
      EXPECT_EQ(Bool(Get(c.get(), id)), VARIANT_TRUE) << v;
    }
    // Putting false afterwards checks that the flag can be turned off again.
    ASSERT_EQ(Put(c.get(), id, Variant::Bool(false)), S_OK);
    EXPECT_EQ(Bool(Get(c.get(), id)), VARIANT_FALSE);
  }
  // A late-bound put converts what it is given: an integer 5 is a true boolean.
  ASSERT_EQ(Put(c.get(), D::StoreSCPSaveFileInSubDir, Variant(5)), S_OK);
  EXPECT_EQ(Bool(Get(c.get(), D::StoreSCPSaveFileInSubDir)), VARIANT_TRUE);
}

TEST_F(Settings, TextsAreStoredAsGivenAndTheMoveDestinationIsTrimmed) {
  auto c = NewControl();
  // Spaces, tabs, a leading '@', an empty string and non-ASCII text are all stored unchanged in
  // these settings.
  const std::pair<DISPID, const char*> raw[] = {
      {D::MoveSCUIP, " host name "},         {D::FindSCUIP, ""},
      {D::MoveSCUCallingAETitle, "  A B  "}, {D::MoveSCUCalledAETitle, "@x"},
      {D::FindSCUCallingAETitle, "\tT\t"},   {D::FindSCUCalledAETitle, "日本"},
  };
  for (auto [id, text] : raw) {
    ASSERT_EQ(Put(c.get(), id, Variant::Utf8(text)), S_OK);
    EXPECT_EQ(Text(Get(c.get(), id)), text);
  }
  // A NUL inside is part of the text: it is kept whole (an operation refuses to run it).
  const std::string nul("AB\0-od", 6);
  for (DISPID id : {D::MoveSCUIP, D::FindSCUIP, D::MoveSCUCallingAETitle, D::MoveSCUCalledAETitle,
                    D::MoveSCUMoveDstAETitle, D::FindSCUCallingAETitle, D::FindSCUCalledAETitle}) {
    // The trace names the failing dispatch id, since the same string is put into each setting.
    SCOPED_TRACE(id);
    ASSERT_EQ(Put(c.get(), id, Variant::Utf8(nul)), S_OK);
    EXPECT_EQ(Text(Get(c.get(), id)), nul);
  }
  // Only the move destination is trimmed. "\t\r\nDE ST\x01" gives "DE ST": control characters go
  // from both ends, and the inner space stays. The last case loses its leading space and trailing
  // NUL but keeps the inner NUL.
  const std::pair<std::string, std::string> trimmed[] = {{"  DEST  ", "DEST"},
                                                         {"    ", ""},
                                                         {"\t\r\nDE ST\x01", "DE ST"},
                                                         {"", ""},
                                                         {"X", "X"},
                                                         {std::string(" AB\0-od\0", 8), nul}};
  for (const auto& [given, stored] : trimmed) {
    ASSERT_EQ(Put(c.get(), D::MoveSCUMoveDstAETitle, Variant::Utf8(given)), S_OK);
    EXPECT_EQ(Text(Get(c.get(), D::MoveSCUMoveDstAETitle)), stored);
  }
}

// The setter stores any name and tries to create only the last level of the path.
TEST_F(Settings, ReceiveDirIsCreatedOneLevelAndAlwaysStored) {
  auto c = NewControl();
  const std::string fresh = Scratch("received");
  ASSERT_EQ(Put(c.get(), D::MoveSCUReceiveDir, Variant::Utf8(fresh)), S_OK);
  EXPECT_EQ(Text(Get(c.get(), D::MoveSCUReceiveDir)), fresh);
  struct stat st;
  // The fresh one-level directory exists afterwards as a directory.
  EXPECT_TRUE(::stat(fresh.c_str(), &st) == 0 && S_ISDIR(st.st_mode));

  // Three levels below the scratch root, none of which exist; the setter stores the name without
  // creating any level.
  const std::string deep = Scratch("no/such/parent");
  ASSERT_EQ(Put(c.get(), D::MoveSCUReceiveDir, Variant::Utf8(deep)), S_OK);
  EXPECT_EQ(Text(Get(c.get(), D::MoveSCUReceiveDir)), deep);
  EXPECT_NE(::stat(Scratch("no").c_str(), &st), 0);  // nothing made on the way

  // A NUL inside names no directory: the name is stored whole, and the directory its first part names
  // is not made.
  const std::string cut = Scratch("cut");
  // The directory "cut" would be made if the name were cut at the NUL; stat failing shows it was
  // not.
  const std::string withNul = cut + std::string("\0-od", 4);
  ASSERT_EQ(Put(c.get(), D::MoveSCUReceiveDir, Variant::Utf8(withNul)), S_OK);
  EXPECT_EQ(Text(Get(c.get(), D::MoveSCUReceiveDir)), withNul);
  EXPECT_NE(::stat(cut.c_str(), &st), 0);

  // The empty string is stored as well, and creates nothing.
  ASSERT_EQ(Put(c.get(), D::MoveSCUReceiveDir, Variant::Utf8("")), S_OK);
  EXPECT_EQ(Text(Get(c.get(), D::MoveSCUReceiveDir)), "");
}

// Language is process state: a put through a shows in b, and creating c sets it back to 0 for all
// three controls.
TEST_F(Settings, LanguageIsSharedByTheProcessAndResetByEveryNewControl) {
  auto a = NewControl();
  auto b = NewControl();
  ASSERT_EQ(Put(a.get(), D::OCXLanguage, Variant(1)), S_OK);
  EXPECT_EQ(Long(Get(a.get(), D::OCXLanguage)), 1);
  EXPECT_EQ(Long(Get(b.get(), D::OCXLanguage)), 1);
  auto c = NewControl();
  for (auto* ctl : {a.get(), b.get(), c.get()}) EXPECT_EQ(Long(Get(ctl, D::OCXLanguage)), 0);
  // The settings of a control are its own.
  ASSERT_EQ(Put(a.get(), D::FindSCUPort, Variant(11112)), S_OK);
  EXPECT_EQ(Long(Get(b.get(), D::FindSCUPort)), 104);
}

TEST_F(Settings, EarlyBoundCallsKeepTheSameRules) {
  auto q = NewQuillon();
  ASSERT_TRUE(q);
  // Early-bound setters apply the same range: 1000 is outside 1..999, so 0 is stored.
  ASSERT_EQ(q->put_FindSCUTimeout(1000), S_OK);
  int32_t v = -1;
  ASSERT_EQ(q->get_FindSCUTimeout(&v), S_OK);
  EXPECT_EQ(v, 0);
  // Leading and trailing spaces are trimmed from the move destination through the early-bound
  // setter as well.
  com::Bstr title(u"  ARCHIVE ");
  ASSERT_EQ(q->put_MoveSCUMoveDstAETitle(title.get()), S_OK);
  com::Bstr back;
  ASSERT_EQ(q->get_MoveSCUMoveDstAETitle(back.out()), S_OK);
  EXPECT_EQ(back.text(), u"ARCHIVE");
  // A null text is the empty string.
  ASSERT_EQ(q->put_FindSCUIP(nullptr), S_OK);
  ASSERT_EQ(q->get_FindSCUIP(back.out()), S_OK);
  EXPECT_EQ(back.length(), 0u);
}

}  // namespace
