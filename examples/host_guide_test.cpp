// The README's host guide against the control's own declarations: its table of methods must give
// every method of IQuillon with the parameters, in order, that Quillonx.h declares, and its table of
// settings by operation must name every property a host can set, and nothing else. A host programmer
// writes from those tables alone, so they may not drift from the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/Quillonx_TLB.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Collapse(const std::string& text) {
  return std::regex_replace(std::regex_replace(text, std::regex("\\s+"), " "), std::regex("^ | $"), "");
}

// The rows of the README's table whose header line starts with `header`, each split into its cells.
std::vector<std::vector<std::string>> TableRows(const std::string& readme, const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(readme);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (!inTable) {
      inTable = line.rfind(header, 0) == 0;
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|') {
        cells.push_back(Collapse(cell));
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> CodeNames(const std::string& cell) {
  std::vector<std::string> names;
  const std::regex code("`([A-Za-z_][A-Za-z0-9_]*)`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

// Quillonx.h's methods: name -> parameter list as declared, white space collapsed.
std::map<std::string, std::string> DeclaredMembers() {
  const std::string header = ReadText(QUILLONX_HEADER);
  std::map<std::string, std::string> members;
  const std::regex declaration("virtual HRESULT STDMETHODCALLTYPE (\\w+)\\(([^)]*)\\) = 0;");
  for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
    members[(*it)[1]] = Collapse((*it)[2]);
  return members;
}

const char* TypeName(VARTYPE type) {
  switch (type) {
    case VT_BSTR:
      return "BSTR";
    case VT_I4:
      return "int32_t";
    case VT_BOOL:
      return "VARIANT_BOOL";
    default:
      return "?";
  }
}

TEST(HostGuide, TheMethodsTableGivesEveryMethodWithTheHeadersParametersInOrder) {
  const std::string readme = ReadText(README_FILE);
  const auto rows = TableRows(readme, "| method and parameters, in order |");
  ASSERT_FALSE(rows.empty()) << "no table of methods in " << README_FILE;
  const std::map<std::string, std::string> declared = DeclaredMembers();
  ASSERT_GT(declared.size(), 100u);

  std::vector<std::string> documented;
  const std::regex signature("`(\\w+)\\(([^)]*)\\)`");
  for (const auto& row : rows) {
    std::smatch m;
    ASSERT_EQ(row.size(), 3u) << row[0];
    ASSERT_TRUE(std::regex_match(row[0], m, signature)) << "not a signature: " << row[0];
    const std::string name = m[1];
    documented.push_back(name);
    ASSERT_EQ(declared.count(name), 1u) << name << " is not declared in Quillonx.h";
    EXPECT_EQ(Collapse(m[2]), declared.at(name)) << name;
    EXPECT_FALSE(row[1].empty()) << name << ": what it does";
    EXPECT_FALSE(row[2].empty()) << name << ": its outcome";
  }

  // Every method of the member table, in the function table's order, with the parameters late binding
  // takes by name, and the outcome as the last parameter.
  std::vector<std::string> methods;
  for (size_t i = 0; i < IQuillonTable.count; ++i) {
    const com::MemberInfo& member = IQuillonTable.members[i];
    if (member.kind != com::MemberKind::Method) continue;
    methods.push_back(member.name);
    std::string params;
    for (size_t p = 0; p < member.paramCount; ++p)
      params += std::string(TypeName(member.params[p].type)) + " " + member.params[p].name + ", ";
    params += std::string(TypeName(member.type)) + "* " + member.resultName;
    EXPECT_EQ(params, declared.count(member.name) ? declared.at(member.name) : "") << member.name;
  }
  EXPECT_EQ(documented, methods);
}

TEST(HostGuide, TheSettingsTableNamesEveryPropertyAHostSetsAndOnlyThose) {
  const std::string readme = ReadText(README_FILE);
  const auto rows = TableRows(readme, "| operation | settings it reads |");
  ASSERT_FALSE(rows.empty()) << "no table of settings in " << README_FILE;
  std::set<std::string> settable, methods;
  for (size_t i = 0; i < IQuillonTable.count; ++i) {
    const com::MemberInfo& member = IQuillonTable.members[i];
    if (member.kind == com::MemberKind::PropPut) settable.insert(member.name);
    if (member.kind == com::MemberKind::Method) methods.insert(member.name);
  }
  std::set<std::string> named;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u) << row[0];
    for (const std::string& operation : CodeNames(row[0]))
      EXPECT_EQ(methods.count(operation), 1u) << operation << " is not a method";
    for (const std::string& setting : CodeNames(row[1])) {
      EXPECT_EQ(settable.count(setting), 1u) << setting << " is no property a host can set";
      named.insert(setting);
    }
  }
  EXPECT_EQ(named, settable);
}

// The figure the guide gives for the example host's length.
TEST(HostGuide, TheExampleHostIsAsLongAsTheGuideSays) {
  const std::string readme = ReadText(README_FILE);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, std::regex("is a complete host in about (\\d+) lines")));
  const int said = std::stoi(m[1]);
  const std::string example = ReadText(EXAMPLE_HOST_SOURCE);
  const int lines = static_cast<int>(std::count(example.begin(), example.end(), '\n'));
  EXPECT_LE(std::abs(lines - said), 10) << "the example host has " << lines << " lines";
}

}  // namespace
