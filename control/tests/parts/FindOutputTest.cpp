/*
 * Feeds ParsePatientList, ParseImageList, ParseSeriesList and ParseFindResponses text that
 * imitates the find client's console dump: "RESPONSE: n (status)" headers, a dataset block of
 * element lines, and a "--------" separator. The helpers Element, Text, Response and Study put
 * that text together line by line. The cases fix which lines count. Only top-level element lines
 * between a header and its separator are read. Headers must start a line, number in sequence and
 * carry a Pending status. Bracketed values are trimmed, and their octal escapes are turned back
 * into bytes. CRLF and LF line ends read the same way, and at most 512 responses are kept.
 */
#include "control/FindOutput.h"

#include "control/AnsiText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using quillon::AnsiToWide;

// One element line as the dump prints it: tag, VR, value field padded to 40, " # ", length, vm, name.
std::string Element(const std::string& tag, const std::string& vr, const std::string& field, int length, int vm,
                    const std::string& name, int level = 1) {
  // Indents two blanks per nesting level beyond the first: level 1 has no indent and level 3 has
  // four blanks, as for the nested Modality line.
  std::string line(2 * (level - 1), ' ');
  line += tag + " " + vr + " " + field;
  // A field of 40 or more characters gets no padding, so " # " follows it directly. The long-value
  // test relies on this.
  if (field.size() < 40) line += std::string(40 - field.size(), ' ');
  char tail[64];
  // Right-aligns the length in three columns and the value multiplicity in two. For example, 8 and
  // 1 give " #   8, 1 ".
  std::snprintf(tail, sizeof tail, " # %3d,%2d ", length, vm);
  return line + tail + name;
}

std::string Text(const std::string& tag, const std::string& vr, const std::string& value, const std::string& name) {
  // An empty value is printed as "(no value available)" with length 0 and multiplicity 0, like an
  // element the peer returned empty.
  if (value.empty()) return Element(tag, vr, "(no value available)", 0, 0, name);
  // The length is rounded up to an even number as the dump shows it: "S1" gives 2, "F" gives 2,
  // and "CT\MR" (5 bytes) gives 6.
  return Element(tag, vr, "[" + value + "]", static_cast<int>(value.size() + value.size() % 2), 1, name);
}

// A pending response block as the find client prints it; `eol` is the line end.
std::string Response(int n, const std::vector<std::string>& elements, const std::string& status = "Pending",
                     const std::string& eol = "\r\n") {
  // The status sits in parentheses after the number. The header is followed by a blank line and
  // two comment lines before the elements.
  std::string out = "RESPONSE: " + std::to_string(n) + " (" + status + ")" + eol + eol + "# Dicom-Data-Set" + eol +
                    "# Used TransferSyntax: LittleEndianImplicit" + eol;
  for (const auto& e : elements) out += e + eol;
  return out + "--------" + eol;
}

// Returns a study-level answer with eleven elements, including a birth date and a character set
// that no item field takes.
std::vector<std::string> Study(const std::string& id, const std::string& name, const std::string& uid) {
  return {Text("(0008,0005)", "CS", "ISO_IR 192", "SpecificCharacterSet"),
          Text("(0008,0020)", "DA", "20240102", "StudyDate"),
          Text("(0008,0030)", "TM", "101500", "StudyTime"),
          Text("(0008,0052)", "CS", "STUDY", "QueryRetrieveLevel"),
          Text("(0008,0061)", "CS", "CT\\MR", "ModalitiesInStudy"),
          Text("(0010,0010)", "PN", name, "PatientsName"),
          Text("(0010,0020)", "LO", id, "PatientID"),
          Text("(0010,0030)", "DA", "19700101", "PatientsBirthDate"),
          Text("(0010,0040)", "CS", "F", "PatientsSex"),
          Text("(0020,000d)", "UI", uid, "StudyInstanceUID"),
          Text("(0020,0010)", "SH", "S1", "StudyID")};
}

TEST(FindOutput, ThreeResponsesFillThreeItemsWithTheirOwnValues) {
  std::string out = "I: Requesting Association\r\n";
  out += Response(1, Study("P1", "DOE^JOHN", "1.2.3.1"));
  out += Response(2, Study("P2", "ROE^JANE", "1.2.3.2"));
  out += Response(3, Study("P3", "\xE6\x9D\x8E^\xE5\x9B\x9B", "1.2.3.3"));
  out += "Response: Success\r\n";
  auto items = quillon::ParsePatientList(out);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].PatientID, u"P1");
  EXPECT_EQ(items[0].PatientName, u"DOE^JOHN");
  EXPECT_EQ(items[0].Modality, u"CT\\MR");
  EXPECT_EQ(items[0].PatientSex, u"F");
  EXPECT_EQ(items[0].Date, u"20240102");
  EXPECT_EQ(items[0].Time, u"101500");
  EXPECT_EQ(items[0].StudyInstanceUID, u"1.2.3.1");
  // The birth date is present in the response but still ends up empty in the item.
  EXPECT_EQ(items[0].PatientBirthDate, u"") << "requested, never read";
  EXPECT_EQ(items[0].SeriesInstanceUID, u"");
  EXPECT_EQ(items[1].PatientName, u"ROE^JANE");
  EXPECT_EQ(items[2].PatientName, u"李^四");
  EXPECT_EQ(items[2].StudyInstanceUID, u"1.2.3.3");
}

TEST(FindOutput, NoResponseGivesNoItem) {
  // The three inputs are empty output, a final status alone, and a program message. None of them
  // contains a response header.
  for (const std::string& out :
       {std::string(), std::string("Response: Success\r\n"),
        std::string("Invalid procedure call. This program can not run as a single application!")})
    EXPECT_TRUE(quillon::ParsePatientList(out).empty()) << out;
}

TEST(FindOutput, ValuesComeOnlyFromTheirOwnTopLevelElementLine) {
  // SeriesNumber printed without a value, followed by InstanceNumber 1: a text search for the tag and
  // the next brackets would take "1" (which also occurs in the tag "(0020,0011)").
  std::vector<std::string> first = {
      Element("(0008,0018)", "UI", "[1.2.840.99.1]", 14, 1, "SOPInstanceUID"),
      Element("(0008,0052)", "CS", "[IMAGE]", 6, 1, "QueryRetrieveLevel"),
      Element("(0008,1115)", "SQ", "(Sequence with explicit length #=1)", 30, 1, "ReferencedSeriesSequence"),
      Element("(fffe,e000)", "na", "(Item with explicit length #=1)", 22, 1, "Item", 2),
      Element("(0008,0060)", "CS", "[NESTED]", 6, 1, "Modality", 3),  // inside an item: not the image's own
      Element("(fffe,e00d)", "na", "(ItemDelimitationItem for re-encoding)", 0, 0, "ItemDelimitationItem", 2),
      Element("(fffe,e0dd)", "na", "(SequenceDelimitationItem for re-encod.)", 0, 0, "SequenceDelimitationItem"),
      Element("(0020,000d)", "UI", "[  1.2.3  ]", 10, 1, "StudyInstanceUID"),  // blanks inside: trimmed
      Element("(0020,0011)", "IS", "(no value available)", 0, 0, "SeriesNumber"),
      Element("(0020,0013)", "IS", "[1]", 2, 1, "InstanceNumber"),
  };
  // The second response lacks SeriesInstanceUID and Modality; the third has both, with "]" in a value.
  std::vector<std::string> second = {Element("(0008,0018)", "UI", "[1.2.840.99.2]", 14, 1, "SOPInstanceUID"),
                                     Element("(0020,0013)", "IS", "[2]", 2, 1, "InstanceNumber")};
  // "[O]T]" expects "O]T", so a value runs from the first "[" to the last "]" of its field and
  // does not stop at an inner "]".
  std::vector<std::string> third = {Element("(0008,0018)", "UI", "[1.2.840.99.3]", 14, 1, "SOPInstanceUID"),
                                    Element("(0008,0060)", "CS", "[O]T]", 4, 1, "Modality"),
                                    Element("(0020,000e)", "UI", "[9.8.7]", 6, 1, "SeriesInstanceUID"),
                                    Element("(0020,0011)", "IS", "[12]", 2, 1, "SeriesNumber")};
  // All three responses are parsed from one string, so a field missing from one response must not
  // be filled from its neighbour.
  auto items = quillon::ParseImageList(Response(1, first) + Response(2, second) + Response(3, third));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].SeriesNumber, u"");
  EXPECT_EQ(items[0].InstanceNumber, u"1");
  // The nested Modality sits in a sequence item, which is indented past the top level.
  EXPECT_EQ(items[0].Modality, u"") << "a nested element is not the response's own";
  EXPECT_EQ(items[0].StudyInstanceUID, u"1.2.3");
  EXPECT_EQ(items[0].SOPInstanceUID, u"1.2.840.99.1");
  EXPECT_EQ(items[1].SeriesInstanceUID, u"") << "never taken from the next response";
  EXPECT_EQ(items[1].Modality, u"");
  EXPECT_EQ(items[1].SeriesNumber, u"");
  EXPECT_EQ(items[2].Modality, u"O]T");
  EXPECT_EQ(items[2].SeriesNumber, u"12");
  EXPECT_EQ(items[2].SeriesInstanceUID, u"9.8.7");
}

// The 60-character name has no padding before " # ". The other two values contain the "#"
// separator and header text that must stay values.
TEST(FindOutput, LongValuesAndValuesThatLookLikeTheLayout) {
  const std::string longName(60, 'A');
  std::vector<std::string> e = {
      Element("(0008,103e)", "LO", "[" + longName + "]", 60, 1, "SeriesDescription"),  // no padding before " # "
      Element("(0020,000d)", "UI", "[1.2 # 3]", 8, 1, "StudyInstanceUID"),
      Element("(0020,000e)", "UI", "[RESPONSE: 2 (Pending)]", 22, 1, "SeriesInstanceUID"),
  };
  // The two trailing lines look like a second header, but one is indented and the other starts
  // with "x". Neither may open a response.
  auto items = quillon::ParseSeriesList(Response(1, e) + "  RESPONSE: 2 (Pending)\r\nxRESPONSE: 2 (Pending)\r\n");
  ASSERT_EQ(items.size(), 1u) << "headers count only at the start of a line";
  EXPECT_EQ(items[0].SeriesDescription, AnsiToWide(longName));
  EXPECT_EQ(items[0].StudyInstanceUID, u"1.2 # 3");
  EXPECT_EQ(items[0].SeriesInstanceUID, u"RESPONSE: 2 (Pending)");
}

// A status starting with "Pending" plus a warning detail still opens a response. If it did not, B
// and C would be lost.
TEST(FindOutput, AWarningStatusCountsLikePending) {
  std::string out =
      Response(1, {Text("(0010,0020)", "LO", "A", "PatientID")}) +
      Response(2, {Text("(0010,0020)", "LO", "B", "PatientID")}, "Pending: WarningUnsupportedOptionalKeys") +
      Response(3, {Text("(0010,0020)", "LO", "C", "PatientID")});
  auto items = quillon::ParsePatientList(out);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].PatientID, u"B");
  EXPECT_EQ(items[2].PatientID, u"C");
}

// Response 3 follows 1 out of order, and response 2 carries a Success status. So neither opens a
// new response, and only the first response is counted.
TEST(FindOutput, OtherHeadersAndOutOfOrderNumbersStartNoResponse) {
  std::string out = Response(1, {Text("(0010,0020)", "LO", "A", "PatientID")}) +
                    Response(3, {Text("(0010,0020)", "LO", "C", "PatientID")}) +
                    Response(2, {Text("(0010,0020)", "LO", "B", "PatientID")}, "Success");
  auto items = quillon::ParsePatientList(out);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].PatientID, u"A") << "the first element line of the tag in the response counts";
}

// A response's fields come only from between its header and its separator. What follows the
// separator (the final status, a status detail, the program's messages) is no part of any match,
// even where its lines start like element lines.
TEST(FindOutput, NothingAfterAResponsesSeparatorFillsItsFields) {
  // Imitates a failure status followed by its status detail dataset. Its element lines carry tags
  // that PatientList items read, so taking them would fill the last item with StudyDate,
  // PatientsName and PatientsSex.
  const std::string detail =
      "Response: Refused: OutOfResources\r\n  Status Detail:\r\n\r\n# Dicom-Data-Set\r\n"
      "# Used TransferSyntax: LittleEndianImplicit\r\n" +
      Text("(0000,0902)", "LO", "no more", "ErrorComment") + "\r\n" +
      Text("(0008,0020)", "DA", "19990101", "StudyDate") + "\r\n" +
      Text("(0010,0010)", "PN", "FORGED^BY^STATUSDETAIL", "PatientsName") + "\r\n" +
      Text("(0010,0040)", "CS", "F", "PatientsSex") + "\r\n";
  const std::string first = Response(1, {Text("(0010,0020)", "LO", "P1", "PatientID")});
  const std::string last = Response(2, {Text("(0010,0020)", "LO", "P2", "PatientID")});
  // Runs once with the responses back to back, and once with a program message and a stray
  // PatientsName line between them.
  for (const std::string& between :
       {std::string(),
        std::string("KORVANTIS: a message\r\n") + Text("(0010,0010)", "PN", "BETWEEN", "PatientsName") + "\r\n"}) {
    auto items = quillon::ParsePatientList(first + between + last + detail);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].PatientID, u"P1");
    EXPECT_EQ(items[0].PatientName, u"");
    EXPECT_EQ(items[1].PatientID, u"P2");
    EXPECT_EQ(items[1].PatientName, u"");
    EXPECT_EQ(items[1].PatientSex, u"");
    EXPECT_EQ(items[1].Date, u"");
  }
}

// The same two studies are built once with CRLF and once with LF line ends. The lists built from
// them must be equal.
TEST(FindOutput, LineFeedOnlyOutputReadsTheSame) {
  std::string crlf, lf;
  for (int i = 1; i <= 2; ++i) {
    crlf += Response(i, Study("P" + std::to_string(i), "N", "1." + std::to_string(i)));
    lf += Response(i, Study("P" + std::to_string(i), "N", "1." + std::to_string(i)), "Pending", "\n");
  }
  auto a = quillon::ParsePatientList(crlf);
  auto b = quillon::ParsePatientList(lf);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b[1].StudyInstanceUID, u"1.2") << "no CR is left on a value";
}

// A backslash and three octal digits from 000 to 377 are one escaped byte; every other backslash is
// the value's own. The blanks around a printed value are trimmed, not what its escapes stand for.
TEST(FindOutput, EscapesReadBackAsTheirBytes) {
  // In "A\\\\06033" the printed text is A, a backslash, then "\060" and "33". The first backslash
  // is not followed by digits and stays as it is, and "\060" becomes '0', giving "A\033". "\456"
  // exceeds 377, "\09" has a non-octal digit, and "\12\3" and "\03" are too short, so all of them
  // stay literal.
  const std::pair<std::string, std::string> cases[] = {
      {"A\\\\06033", "A\\033"},
      {"A\\033", "A\x1b"},
      {"x\\\\033", "x\\\x1b"},
      {"A\\456\\09\\12\\3", "A\\456\\09\\12\\3"},
      {"M\\334LLER", "M\xdcLLER"},
      {"\\000\\377", std::string("\0\xff", 2)},
      {"  \\040X\\011 ", " X\t"},
      {"END\\", "END\\"},
      {"\\03", "\\03"},
  };
  // ParseFindResponses returns, for each response, the values of the requested tags in the order
  // they were asked for. So [0][0] is the PatientID of the first response.
  for (const auto& [printed, value] : cases) {
    const auto responses =
        quillon::ParseFindResponses(Response(1, {Text("(0010,0020)", "LO", printed, "PatientID")}), {"(0010,0020)"});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0][0], value) << printed;
  }
}

// Of 600 responses only the first 512 become items, in their printed order, so item 511 holds
// ID512.
TEST(FindOutput, At512ResponsesTheRestIsDropped) {
  std::string out;
  for (int i = 1; i <= 600; ++i) out += Response(i, {Text("(0010,0020)", "LO", "ID" + std::to_string(i), "PatientID")});
  auto items = quillon::ParsePatientList(out);
  ASSERT_EQ(items.size(), 512u);
  EXPECT_EQ(items[511].PatientID, u"ID512");
}

}  // namespace
