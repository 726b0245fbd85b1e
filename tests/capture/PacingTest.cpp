// The steady schedule of screen pictures on Wayland: one run of arrivals and ticks (times in
// milliseconds, slots 100 ms apart) through the cases that matter.

#include "media/Pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

MediaTime ms(int64_t n) {
    return MediaTime::nanos(n * 1'000'000);
}

// A slot written as "index@ms" plus "+" for a fresh picture and "~" for a late one.
std::string show(const std::vector<Pacing::Slot>& slots) {
    std::string out;
    for (const auto& s : slots) {
        if (!out.empty()) out += ' ';
        out += std::to_string(s.index) + '@' + std::to_string(s.at.ns / 1'000'000);
        if (s.fill == Pacing::Fill::fresh) out += '+';
        if (s.late) out += '~';
    }
    return out;
}

TEST(Pacing, SlotsOnTimeSupersededLateAndAfterAStall) {
    Pacing pacing(std::chrono::milliseconds(100), 15);
    struct Step {
        const char* what;
        bool tick;    // else a picture arrives
        int64_t at;   // ms
        const char* slots; // what the tick fills
    };
    // The first tick at 1000 puts slot 0 at 950; slot k's window closes at 1000 + 100 k.
    const Step steps[] = {
        {"no picture yet: nothing to hand on", true, 1000, ""},
        {"", false, 1010, nullptr},
        {"on time: the new picture in its slot", true, 1100, "1@1050+"},
        {"on time, nothing new: the last again", true, 1200, "2@1150"},
        {"a tick within the same slot", true, 1230, ""},
        {"", false, 1210, nullptr},
        {"", false, 1250, nullptr},
        {"superseded: only the newer one is handed on", true, 1300, "3@1250+"},
        {"", false, 1320, nullptr},
        {"a late tick fills every slot it missed", true, 1620, "4@1350+~ 5@1450~ 6@1550"},
        {"", false, 1690, nullptr},
        {"a picture just before its window closes", true, 1700, "7@1650+"},
        {"", false, 1805, nullptr},
        {"one after the window waits for the next slot", true, 1800, "8@1750"},
        {"the next slot takes it", true, 1900, "9@1850+"},
        {"a stall of 20 slots: the last 15 filled, the rest left out", true, 3900,
         "15@2450~ 16@2550~ 17@2650~ 18@2750~ 19@2850~ 20@2950~ 21@3050~ 22@3150~ 23@3250~ "
         "24@3350~ 25@3450~ 26@3550~ 27@3650~ 28@3750~ 29@3850"},
        // Pictures as fast as the slots, each just after a window closed and before its tick:
        // each waits for the next slot, not lost to the picture after it.
        {"", false, 4002, nullptr},
        {"a picture after the window closed, before the tick, waits", true, 4005, "30@3950"},
        {"", false, 4102, nullptr},
        {"it fills the next slot though a newer one came", true, 4104, "31@4050+"},
        {"and the newer one the slot after", true, 4200, "32@4150+"},
        {"", false, 4210, nullptr},
        {"", false, 4290, nullptr},
        {"", false, 4305, nullptr},
        {"", false, 4410, nullptr},
        {"at most two wait: the oldest left out", true, 4420, "33@4250~ 34@4350+"},
        {"the newest in its own slot", true, 4500, "35@4450+"},
    };
    for (const Step& step : steps) {
        if (!step.tick) {
            pacing.arrived(ms(step.at));
            continue;
        }
        SCOPED_TRACE(step.what);
        EXPECT_EQ(show(pacing.tick(ms(step.at))), step.slots);
    }
    Pacing::Counts expected;
    expected.fresh = 9;       // slots 1, 3, 4, 7, 9, 31, 32, 34, 35
    expected.repeated = 21;   // 2, 5, 6, 8, the 15 after the stall, 30 and 33
    expected.superseded = 3;  // 1210 by 1250, 4210 by 4290, 4290 beyond the two waiting
    expected.caughtUp = 17;   // 4, 5, 14 after the stall and 33
    expected.skipped = 5;     // 10 to 14
    EXPECT_EQ(pacing.counts(), expected);
    EXPECT_FALSE(pacing.waiting());
}

} // namespace
} // namespace vantrel
