// The test harness's own tests: the run's peers answer, generated data goes through a real archive,
// and the process runner and port picker keep their promises.
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(SharedPeers, EachAnswersEcho)
{
    QUILLON_REQUIRE_PEERS(peers);
    EXPECT_TRUE(Echo(peers.OrthancPort(), "ORTHANC"));
    EXPECT_TRUE(Echo(peers.MovedestPort(), "MOVEDEST"));
    EXPECT_TRUE(Echo(peers.ArchivePort(), "ARCHIVE"));
}
