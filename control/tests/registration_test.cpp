// Registration with regsvr into a private registry file, creation through it, the exports.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "control/tests/host.h"
#include "platform/registry/registry.h"

namespace {

using namespace qtest;

class Registration : public ControlHost {
 protected:
  // Answers false to the base's RegisterOnSetUp, so each test here runs Regsvr itself wherever it
  // needs the control registered and can see the registry exactly as registration leaves it.
  bool RegisterOnSetUp() const override { return false; }
};

// The class and type library ids in text form serve both as parts of expected key names and as
// expected data.
std::string Clsid() { return GuidToString(CLSID_Quillon); }
std::string Libid() { return GuidToString(LIBID_Quillonx); }

// Every key and value registration must leave: key, value name ("" = default), data.
std::vector<std::array<std::string, 3>> ExpectedEntries(const std::string& path) {
  const std::string c = "CLSID\\" + Clsid();
  // The type library key carries version 3.9, the same version written under the class's Version
  // key and under each interface's TypeLib Version value.
  const std::string t = "TypeLib\\" + Libid() + "\\3.9";
  std::vector<std::array<std::string, 3>> e = {
      {c, "", "Quillon Control"},
      {c + "\\InprocServer32", "", path},
      {c + "\\InprocServer32", "ThreadingModel", "Both"},
      {"Quillonx.Quillon", "", "Quillon Control"},
      {"Quillonx.Quillon\\Clsid", "", Clsid()},
      {c + "\\ProgID", "", "Quillonx.Quillon"},
      {c + "\\Version", "", "3.9"},
      {c + "\\TypeLib", "", Libid()},
      {c + "\\MiscStatus", "", "0"},
      {c + "\\MiscStatus\\1", "", "206225"},  // 0x20191 | 0x12400
      {c + "\\ToolboxBitmap32", "", path + ",1"},
      {c + "\\Control", "", ""},
      {c + "\\Verb", "", ""},
      {c + "\\Verb\\0", "", "Properties,0,2"},
      {t, "", "Quillonx Library"},
      {t + "\\FLAGS", "", "2"},
      {t + "\\0\\linux64", "", path},
  };
  // Each of the two interfaces adds four entries: its name, its proxy/stub class, its type library
  // id and that library's version. With the seventeen above, that gives 25 entries in all.
  for (const auto& [iid, name] :
       {std::pair{IID_IQuillon, "IQuillon"}, std::pair{DIID_IQuillonEvents, "IQuillonEvents"}}) {
    const std::string k = "Interface\\" + GuidToString(iid);
    e.push_back({k, "", name});
    e.push_back({k + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"});
    e.push_back({k + "\\TypeLib", "", Libid()});
    e.push_back({k + "\\TypeLib", "Version", "3.9"});
  }
  return e;
}

// Resolves the library path so that it compares with the absolute path the registration writes. If
// realpath fails, the path is used as given.
std::string RealPath(const char* p) {
  char buf[4096];
  return ::realpath(p, buf) ? buf : p;
}

TEST_F(Registration, WritesEveryKeyAndValueAndUnregistrationRemovesThem) {
  auto r = Regsvr({QUILLONX_LIBRARY});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string path = RealPath(QUILLONX_LIBRARY);
  // Loads the registry file afresh so the checks see what the Regsvr run wrote, not an earlier
  // state.
  registry::Hive hive = registry::Load();
  for (const auto& [key, name, data] : ExpectedEntries(path)) {
    auto v = hive.GetValue(key, name);
    ASSERT_TRUE(v.has_value()) << key << " [" << name << "]";
    EXPECT_EQ(*v, data) << key << " [" << name << "]";
  }
  // Keys compare without regard to case, as containers write them.
  EXPECT_EQ(hive.GetValue("quillonx.quillon\\CLSID", "").value_or(""), Clsid());

  r = Regsvr({"-u", QUILLONX_LIBRARY});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  hive = registry::Load();
  // After unregistration only the existence of each key is checked; the value names and data are
  // not used.
  for (const auto& [key, name, data] : ExpectedEntries(path)) EXPECT_FALSE(hive.KeyExists(key)) << key;

  CLSID clsid;
  // Once unregistered, the ProgID no longer resolves, and creation by class id reports the class
  // as not registered.
  EXPECT_EQ(CLSIDFromProgID(u"Quillonx.Quillon", &clsid), CO_E_CLASSSTRING);
  ComPtr<IUnknown> obj;
  EXPECT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.outVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, ReadOnlyRegistryFailsWithEFailAndKeepsTheFile) {
  // A registry with content of its own that nobody may write.
  ASSERT_EQ(registry::SetValue("Other\\Key", "", "kept"), ERROR_SUCCESS);
  // A snapshot of the file taken before it is made read-only, compared byte for byte at the end to
  // show that no failed attempt wrote part of it.
  const std::string before = testsupport::ReadFile(RegistryPath());
  ASSERT_EQ(::chmod(RegistryPath().c_str(), 0444), 0);

  auto r = Regsvr({QUILLONX_LIBRARY});
  // Exit code 5 is how regsvr reports a failing entry point, distinct from 1 for usage and 3 for a
  // missing library in the test below.
  EXPECT_EQ(r.exitCode, 5) << r.output;
  EXPECT_NE(r.output.find("0x80004005"), std::string::npos) << r.output;  // E_FAIL
  r = Regsvr({"-u", QUILLONX_LIBRARY});
  EXPECT_EQ(r.exitCode, 5) << r.output;

  // The entry points themselves answer E_FAIL.
  void* h = ::dlopen(QUILLONX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << ::dlerror();
  // Calling DllRegisterServer in this process shows that the E_FAIL comes from the entry point
  // itself and not from the regsvr wrapper.
  auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(h, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg(), E_FAIL);
  ::dlclose(h);
  EXPECT_EQ(testsupport::ReadFile(RegistryPath()), before);
}

TEST_F(Registration, RegsvrUsageAndMissingLibrary) {
  // With no arguments regsvr exits with 1; with a path to a file that does not exist it exits with
  // 3.
  EXPECT_EQ(Regsvr({}).exitCode, 1);
  EXPECT_EQ(Regsvr({Scratch("nothing.so")}).exitCode, 3);
}

TEST_F(Registration, CreatesByProgIdAndByClassIdAndHandsOutTheInterfaces) {
  ASSERT_EQ(Regsvr({QUILLONX_LIBRARY}).exitCode, 0);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Quillonx.Quillon", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Quillon);
  // An unknown ProgID gives CO_E_CLASSSTRING, the same code an unregistered ProgID gives after
  // unregistration.
  EXPECT_EQ(CLSIDFromProgID(u"Quillonx.Nothing", &clsid), CO_E_CLASSSTRING);

  ComPtr<IDispatch> byProgId;
  // Both objects are created by class id; the first asks for IDispatch, the second for IQuillon.
  ASSERT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, byProgId.outVoid()), S_OK);
  ComPtr<IQuillon> byClsid;
  ASSERT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillon, byClsid.outVoid()), S_OK);
  ASSERT_TRUE(byProgId && byClsid);
  EXPECT_NE(static_cast<IUnknown*>(byProgId.get()), static_cast<IUnknown*>(byClsid.get()));  // two objects

  // One identity: IUnknown from every interface is the same pointer; the dual interface is IDispatch.
  auto unk = byClsid.As<IUnknown>();
  // For each interface QueryInterface must succeed and lead back to the same IUnknown pointer,
  // which is COM's identity rule.
  for (const IID& iid : {IID_IDispatch, IID_IQuillon, IID_IConnectionPointContainer, IID_IOleObject, IID_IOleControl,
                         IID_ISupportErrorInfo}) {
    ComPtr<IUnknown> p;
    ASSERT_EQ(byClsid->QueryInterface(iid, p.outVoid()), S_OK) << GuidToString(iid);
    EXPECT_EQ(p.As<IUnknown>().get(), unk.get()) << GuidToString(iid);
  }
  // The IDispatch pointer is the IQuillon pointer itself, so IQuillon's table begins with
  // IDispatch's.
  EXPECT_EQ(byClsid.As<IDispatch>().get(), static_cast<IDispatch*>(byClsid.get()));
  HRESULT hr;
  // With an HRESULT out parameter, As returns null and reports E_NOINTERFACE instead of failing
  // the test.
  EXPECT_FALSE(byClsid.As<IClassFactory>(&hr));
  EXPECT_EQ(hr, E_NOINTERFACE);

  auto info = byClsid.As<ISupportErrorInfo>();
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IQuillon), S_OK);

  DWORD misc = 0;
  ASSERT_EQ(byClsid.As<IOleObject>()->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  EXPECT_EQ(misc, 0x32591u);
  CLSID user;
  ASSERT_EQ(byClsid.As<IOleObject>()->GetUserClassID(&user), S_OK);
  EXPECT_EQ(user, CLSID_Quillon);

  // Aggregation is not offered; containers that are not in-process get nothing.
  ComPtr<IUnknown> agg;
  // Passing an outer unknown asks for aggregation, which is refused with CLASS_E_NOAGGREGATION.
  EXPECT_EQ(CoCreateInstance(CLSID_Quillon, unk.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, agg.outVoid()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, 0x4 /* local server */, IID_IUnknown, agg.outVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, AnIdleLibraryIsUnloadedAndLoadedAgainOnDemand) {
  ASSERT_EQ(Regsvr({QUILLONX_LIBRARY}).exitCode, 0);
  ComPtr<IQuillon> q;
  ASSERT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillon, q.outVoid()), S_OK);
  CoFreeUnusedLibraries();  // an object lives: the library stays
  // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it. The
  // dlclose drops the reference that this handle added.
  void* loaded = ::dlopen(QUILLONX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  ::dlclose(loaded);
  q.Reset();
  CoFreeUnusedLibraries();
  // With the object released, CoFreeUnusedLibraries unloads the library, so the same probe now
  // yields null.
  EXPECT_EQ(::dlopen(QUILLONX_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  // Creating again loads the library back in. The port getter returning 104 shows that the new
  // instance works and has its default.
  ASSERT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillon, q.outVoid()), S_OK);
  int32_t port = 0;
  ASSERT_EQ(q->get_FindSCUPort(&port), S_OK);
  EXPECT_EQ(port, 104);
}

TEST_F(Registration, CreationNeedsTheThreadInitialised) {
  ASSERT_EQ(Regsvr({QUILLONX_LIBRARY}).exitCode, 0);
  // The thread is uninitialised so that creation fails with CO_E_NOTINITIALIZED. The CoInitialize
  // below restores the state the test found.
  CoUninitialize();
  ComPtr<IUnknown> obj;
  EXPECT_EQ(CoCreateInstance(CLSID_Quillon, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.outVoid()),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

// The entry points, called as a container's run time calls them.
class Exports : public ControlHost {
 protected:
  void SetUp() override {
    ControlHost::SetUp();
    // The fixture opens its own handle so that the entry points are called directly rather than
    // through COM's loading. RTLD_LOCAL keeps the library's symbols out of the global scope.
    handle_ = ::dlopen(QUILLONX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject_ && canUnloadNow_);
  }
  void TearDown() override {
    // The handle is closed only if it was opened, since a failed assertion in SetUp can leave it
    // null.
    if (handle_) ::dlclose(handle_);
    ControlHost::TearDown();
  }
  void* handle_ = nullptr;
  DllGetClassObjectFn getClassObject_ = nullptr;
  DllCanUnloadNowFn canUnloadNow_ = nullptr;
};

TEST_F(Exports, OnlyTheFourEntryPointsAreVisible) {
  // nm with -D and --defined-only lists the dynamic symbols that the library itself defines.
  auto r = testsupport::RunProcess({"nm", "-D", "--defined-only", QUILLONX_LIBRARY});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t eol = r.output.find('\n', pos);
    if (eol == std::string::npos) eol = r.output.size();
    std::string line = r.output.substr(pos, eol - pos);
    pos = eol + 1;
    // The name is the text after the last space. For example, the line "0000000000012340 T
    // DllCanUnloadNow" gives "DllCanUnloadNow". The empty piece after the final newline has no
    // space and is skipped.
    size_t sp = line.rfind(' ');
    if (sp != std::string::npos) names.push_back(line.substr(sp + 1));
  }
  // Sorting makes nm's order irrelevant; the comparison then requires exactly these four names and
  // no other.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

TEST_F(Exports, ForeignClassIdGetsClassNotAvailableAndNull) {
  // A class id that is not the control's.
  const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The output is preset to a non-null value so the test can see that each failing call clears it.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(getClassObject_(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  // The right class but an interface the class object does not offer gives E_NOINTERFACE, again
  // with a null result.
  EXPECT_EQ(getClassObject_(CLSID_Quillon, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Exports, CanUnloadNowFollowsObjectsAndLocks) {
  // Nothing is alive yet, so unloading is allowed.
  EXPECT_EQ(canUnloadNow_(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject_(CLSID_Quillon, IID_IClassFactory, factory.outVoid()), S_OK);
  ComPtr<IQuillon> a, b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQuillon, a.outVoid()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQuillon, b.outVoid()), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  a.Reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // b still lives
  // A connection point held by the container keeps the object alive too.
  ComPtr<IConnectionPoint> cp;
  // The connection point taken from b keeps b's object alive after b is released, until cp is
  // released too.
  ASSERT_EQ(b.As<IConnectionPointContainer>()->FindConnectionPoint(DIID_IQuillonEvents, cp.out()), S_OK);
  b.Reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  cp.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);

  // A server lock blocks unloading just as a live object does, until it is released.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(Exports, EmbeddedServiceProgramIsTheBuiltKorvantisByteForByte) {
  // The library carries the built korvantis, without its debug sections outside the sanitizer build:
  // the carried image is what the toolchain's objcopy makes of the built program, byte for byte.
  std::string program = testsupport::ReadFile(KORVANTIS_BIN);
  // When the embedded path differs from the built one, the test strips the built program with the
  // same objcopy and requires the result to equal the embedded file. Otherwise the built program
  // is searched for unchanged.
  if (std::string(KORVANTIS_EMBEDDED) != KORVANTIS_BIN) {
    testsupport::TempDir scratch;
    const std::string stripped = scratch.File("korvantis");
    const std::string command =
        std::string("'") + OBJCOPY_TOOL + "' --strip-debug '" + KORVANTIS_BIN + "' '" + stripped + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    program = testsupport::ReadFile(stripped);
    EXPECT_EQ(program, testsupport::ReadFile(KORVANTIS_EMBEDDED));
  }
  const std::string library = testsupport::ReadFile(QUILLONX_LIBRARY);
  // An empty or tiny program would be found trivially, since find matches an empty string at
  // position 0.
  ASSERT_GT(program.size(), 1000u);
  // The whole program must appear as one contiguous run of bytes inside the library.
  EXPECT_NE(library.find(program), std::string::npos) << "libQuillonx.so does not hold the built korvantis";
  // The library was linked after the program it carries.
  struct stat p, l;
  ASSERT_EQ(::stat(KORVANTIS_BIN, &p), 0);
  ASSERT_EQ(::stat(QUILLONX_LIBRARY, &l), 0);
  // Only seconds are compared, and equality is allowed, since both files can be written within the
  // same second.
  EXPECT_GE(l.st_mtim.tv_sec, p.st_mtim.tv_sec);
}

}  // namespace
