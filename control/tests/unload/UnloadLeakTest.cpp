// The control library loaded, used and unloaded again, in a program that checks for leaks when it ends:
// whatever the library made for the whole process (its shared state, the output queue) must be freed
// with it, or the leak check fails the program.
#include "control/tests/host.h"

#include <dlfcn.h>

#include "platform/com/bstr.h"

namespace {

using namespace qtest;

class Unload : public ControlHost {};

bool Loaded() {
  void* lib = ::dlopen(QUILLONX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (lib) ::dlclose(lib);
  return lib != nullptr;
}

TEST_F(Unload, TheLibrarysProcessStateGoesWithTheLibrary) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto a = NewQuillon();
      auto b = NewQuillon();  // a second control replaces the process's output queue
      ASSERT_TRUE(a && b);
      ASSERT_EQ(a->put_OCXLanguage(1), S_OK);
      int32_t language = 0;
      ASSERT_EQ(b->get_OCXLanguage(&language), S_OK);
      EXPECT_EQ(language, 1) << "the language belongs to the process";
      // A run of the embedded program (an echo nobody answers) and a refused call with its box.
      VARIANT_BOOL ok = 42;
      ASSERT_EQ(a->StartEchoSCU(com::Bstr::FromUtf8("127.0.0.1").get(), testsupport::PickFreePort(),
                                com::Bstr::FromUtf8("A").get(), com::Bstr::FromUtf8("B").get(), &ok),
                S_OK);
      EXPECT_EQ(ok, VARIANT_FALSE);
      ASSERT_EQ(b->StartEchoSCU(com::Bstr::FromUtf8("127.0.0.1").get(), 0, com::Bstr::FromUtf8("A").get(),
                                com::Bstr::FromUtf8("B").get(), &ok),
                S_OK);
      EXPECT_EQ(ok, VARIANT_FALSE);
    }
    ASSERT_TRUE(Loaded());
    CoFreeUnusedLibraries();
    ASSERT_FALSE(Loaded()) << "an idle library is unloaded";
  }
}

}  // namespace
