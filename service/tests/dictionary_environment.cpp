// The unit tests see the dictionary as korvantis does: loaded and named once by LoadDataDictionary
// before anything reads it.
#include <gtest/gtest.h>

#include "identity.h"

namespace {

class LoadedDictionary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(LoadDataDictionary()); }
};

const ::testing::Environment* const kLoadedDictionary = ::testing::AddGlobalTestEnvironment(new LoadedDictionary);

}  // namespace
