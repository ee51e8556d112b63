// The decoding of event reports in monitor mode: reports sent by the
// simulated interface, read by the real monitor window.
#include <gtest/gtest.h>

#include "support/monitor.h"

namespace {

class MonitorEventTest : public testsupport::MonitorFixture {};

TEST_F(MonitorEventTest, AReportBecomesALine) {
    addUnit(0, 1, 230);
    ASSERT_NO_FATAL_FAILURE(enterMonitor());
    DateStamp = 0;
    TimeStamp = 0;
    feedReports(testsupport::eventReport(0x62, 0x00, 0xA0));
    EXPECT_EQ(newest(), "001 House A, Unit(1,3), On ");
    EXPECT_EQ(state[0], 0x0001);
}

}  // namespace
