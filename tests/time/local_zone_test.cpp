#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/time.hpp"

namespace tenvar {
namespace local_zone_test {

// Times are shown in the server's zone; the offset lookup is remembered per
// thread and per hour, so an hour in which the offset changes is the case to
// get right. Lord Howe Island moves by half an hour at half past the hour UTC.
TEST(LocalZoneTest, OffsetChangesInsideAnHourAndOnTheHour) {
    struct Case {
        const char* zone;
        const char* utc;
        const char* local;
    };
    const Case cases[] = {
        {"Australia/Lord_Howe", "2024-10-05T15:00:00Z", "2024-10-06T01:30:00+10:30"},
        {"Australia/Lord_Howe", "2024-10-05T15:59:59Z", "2024-10-06T02:59:59+11:00"},
        {"Australia/Lord_Howe", "2024-10-05T15:29:59.5Z", "2024-10-06T01:59:59.5+10:30"},
        {"Australia/Lord_Howe", "2024-10-05T15:30:00Z", "2024-10-06T02:30:00+11:00"},
        {"Australia/Lord_Howe", "2024-10-05T15:00:00Z", "2024-10-06T01:30:00+10:30"},
        {"Europe/Berlin", "2024-03-31T00:59:59Z", "2024-03-31T01:59:59+01:00"},
        {"Europe/Berlin", "2024-03-31T01:00:00Z", "2024-03-31T03:00:00+02:00"},
        {"Europe/Berlin", "2024-03-31T00:00:00Z", "2024-03-31T01:00:00+01:00"},
        {"Europe/Berlin", "2024-03-31T01:30:00Z", "2024-03-31T03:30:00+02:00"},
    };
    const char* saved = std::getenv("TZ");
    std::string previous = saved ? saved : "";
    for (const char* zone : {"Australia/Lord_Howe", "Europe/Berlin"}) {
        setenv("TZ", zone, 1);
        tzset();
        // A fresh thread: nothing remembered from another zone.
        std::thread([&] {
            for (const Case& c : cases) {
                if (std::string(c.zone) != zone) continue;
                std::optional<Time> t = ParseRfc3339(c.utc);
                ASSERT_TRUE(t) << c.utc;
                EXPECT_EQ(FormatRfc3339(t->InLocalZone()), c.local) << zone << " " << c.utc;
            }
        }).join();
    }
    if (saved) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace local_zone_test
}  // namespace tenvar
