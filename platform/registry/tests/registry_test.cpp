// The registry file: names without regard to case, values kept exactly, whole-file replacement
// under a lock, and a read-only file that refuses every change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"

namespace {

// Each test gets its own temporary folder and points QUILLON_REGISTRY at a "sub" folder that does
// not exist yet, so the first write exercises MakeParents.
class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillon-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/sub/registry";  // a folder that does not exist yet
    setenv("QUILLON_REGISTRY", path_.c_str(), 1);
  }
  // Restores the write bit that the read-only test removes before the folder is deleted.
  void TearDown() override {
    ::chmod(path_.c_str(), 0600);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  // Returns the raw file bytes, so before/after comparisons detect any rewrite at all.
  std::string Read() const {
    std::ifstream f(path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_, path_;
};

TEST_F(RegistryFile, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  ASSERT_EQ(registry::SetValue("CLSID\\{ABC}\\InprocServer32", "ThreadingModel", "Both"), ERROR_SUCCESS);
  std::string v;
  ASSERT_EQ(registry::QueryValue("clsid\\{abc}\\inprocserver32", "threadingmodel", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "Both");
  // A second write with other case changes the value, not the spelling.
  ASSERT_EQ(registry::SetValue("CLSID\\{abc}\\INPROCSERVER32", "THREADINGMODEL", "Apartment"), ERROR_SUCCESS);
  registry::Hive h = registry::Load();
  EXPECT_EQ(h.GetValue("CLSID\\{ABC}\\InprocServer32", "ThreadingModel").value_or(""), "Apartment");
  EXPECT_EQ(h.SubKeys("CLSID\\{ABC}"), std::vector<std::string>{"InprocServer32"});
  EXPECT_EQ(h.ValueNames("CLSID\\{ABC}\\InprocServer32"), std::vector<std::string>{"ThreadingModel"});
  EXPECT_TRUE(h.KeyExists("CLSID"));  // parents are made on the way
  // The key exists but has no default value, which reports the same code as a missing key.
  EXPECT_EQ(registry::QueryValue("CLSID\\{ABC}", "", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry::QueryValue("CLSID\\{ABD}", "", &v), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryFile, ValuesSurviveTheFileExactly) {
  // Covers an empty value, backslashes, a quote, line breaks, characters used by the file format
  // and non-ASCII UTF-8; the value name itself contains quotes.
  const std::string tricky[] = {"", "C:\\path with blank\\x.so,1", "quote \" inside", "line\nbreak\r", "=[]@;", "汉字"};
  int i = 0;
  for (const std::string& t : tricky) ASSERT_EQ(registry::SetValue("K\\" + std::to_string(i++), "v \"n\"", t), 0);
  registry::Hive h = registry::Load();
  i = 0;
  for (const std::string& t : tricky)
    EXPECT_EQ(h.GetValue("K\\" + std::to_string(i++), "v \"n\"").value_or("<none>"), t);
  registry::Hive again;
  // Serialize, then Parse, then Serialize must reproduce identical text.
  ASSERT_TRUE(registry::Hive::Parse(h.Serialize(), &again));
  EXPECT_EQ(again.Serialize(), h.Serialize());
}

TEST_F(RegistryFile, DeleteTreeRemovesTheKeyAndBelowButNotItsNeighbours) {
  // "{A}X" shares its leading text with "{A}" but is not below it, which tests the backslash
  // boundary in DeleteTree.
  for (const char* k : {"CLSID\\{A}", "CLSID\\{A}\\Verb\\0", "CLSID\\{A}X", "CLSID\\{B}"})
    ASSERT_EQ(registry::SetValue(k, "", "x"), ERROR_SUCCESS);
  EXPECT_EQ(registry::DeleteTree("clsid\\{a}"), ERROR_SUCCESS);
  registry::Hive h = registry::Load();
  EXPECT_FALSE(h.KeyExists("CLSID\\{A}"));
  EXPECT_FALSE(h.KeyExists("CLSID\\{A}\\Verb"));
  EXPECT_TRUE(h.KeyExists("CLSID\\{A}X"));
  EXPECT_TRUE(h.KeyExists("CLSID\\{B}"));
  // A second delete finds nothing and reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(registry::DeleteTree("CLSID\\{A}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryFile, AReadOnlyFileRefusesChangesAndStaysAsItWas) {
  ASSERT_EQ(registry::SetValue("Keep", "", "1"), ERROR_SUCCESS);
  const std::string before = Read();
  // Mode 0444 trips the write-bit check in Update before anything is read or written.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  EXPECT_EQ(registry::SetValue("New", "", "2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry::DeleteTree("Keep"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(), before);
  std::string v;
  EXPECT_EQ(registry::QueryValue("Keep", "", &v), ERROR_SUCCESS);  // reading still works
  // No temporary file is left beside it.
  EXPECT_EQ(std::system(("test $(ls '" + dir_ + "/sub' | wc -l) -eq 2").c_str()), 0);  // file and lock
}

TEST_F(RegistryFile, AChangeThatThrowsWritesNothingAndADamagedFileIsNotOverwritten) {
  ASSERT_EQ(registry::SetValue("Keep", "", "1"), ERROR_SUCCESS);
  const std::string before = Read();
  // A plain runtime_error is not a RegistryError, so it passes through Update unchanged to the
  // caller.
  EXPECT_THROW(registry::Update([](registry::Hive& h) {
                 h.SetValue("Half", "", "done");
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_EQ(Read(), before);

  { std::ofstream(path_) << "not a registry\n"; }
  // ReadHive throws ERROR_BADDB before the change runs, so the damaged file is never replaced.
  EXPECT_EQ(registry::SetValue("New", "", "2"), ERROR_BADDB);
  EXPECT_EQ(Read(), "not a registry\n");
}

// Each SetValue is a full read-modify-write under the exclusive lock. Every thread opens its own
// lock descriptor, so flock serializes the threads. A lost update would leave fewer than 15 keys
// under some writer's key.
TEST_F(RegistryFile, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 15; ++i) registry::SetValue("W\\" + std::to_string(t) + "\\" + std::to_string(i), "", "v");
    });
  for (auto& w : writers) w.join();
  registry::Hive h = registry::Load();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(h.SubKeys("W\\" + std::to_string(t)).size(), 15u) << t;
}

TEST(RegistryPath, FollowsTheEnvironment) {
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  // Checks the precedence order one variable at a time, unsetting each before testing the next,
  // and restores HOME at the end.
  setenv("QUILLON_REGISTRY", "/x/y/reg", 1);
  EXPECT_EQ(registry::RegistryPath(), "/x/y/reg");
  unsetenv("QUILLON_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(registry::RegistryPath(), "/cfg/quillon/registry");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(registry::RegistryPath(), "/home/u/.config/quillon/registry");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
