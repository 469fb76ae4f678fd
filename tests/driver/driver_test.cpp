#include <gtest/gtest.h>

#include "support/driver_probe.h"

namespace {

TEST(DriverStart, EverythingEmptyAndZeroAfterConstruction) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  EXPECT_TRUE(probe.ReadVarList().isEmpty());
  EXPECT_TRUE(probe.WriteVarList().isEmpty());
  EXPECT_TRUE(probe.OnceReadVarList().isEmpty());
  EXPECT_TRUE(probe.FrameList().isEmpty());
  EXPECT_EQ(nullptr, probe.Info());
  EXPECT_EQ(nullptr, probe.Callback());
  EXPECT_EQ(100, probe.CurrentQueue());
  EXPECT_EQ(0, probe.WriteTurns());
  EXPECT_EQ(0, probe.OnceReadTurns());
  EXPECT_EQ(0, probe.GoodRequests());
  EXPECT_EQ(0, probe.LastFailed());
  for (qint32 area = 0; area < 9; ++area) {
    for (qint32 address = 0; address < 1000; ++address) {
      ASSERT_EQ(0, probe.Word(area, address)) << "area " << area << " word " << address;
    }
  }
}

}  // namespace
