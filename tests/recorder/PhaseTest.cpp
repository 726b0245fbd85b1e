// The phase table against the session's rules as the product describes them: every phase
// with every action, and where each allowed action leads.
#include "Recorder/Phase.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <utility>

namespace vantrel {
namespace {

using P = Phase;
using A = Action;

constexpr P allPhases[] = {P::setup, P::starting, P::countdown, P::recording,
                           P::paused, P::saving,   P::failed};
constexpr A allActions[] = {A::choose, A::begin,        A::count,    A::record, A::failStart,
                            A::pause,  A::resume,       A::stop,     A::finishFailed,
                            A::handOver, A::handOverFailed, A::arm, A::close, A::quit};

// Each row: in these phases, this action is allowed and leads there (nothing: the phase
// stays, or the process ends).
struct Row {
    std::set<P> from;
    A action;
    std::optional<P> to;
};

const Row rules[] = {
    // Devices and destination are chosen only before a take.
    {{P::setup}, A::choose, std::nullopt},
    {{P::setup}, A::begin, P::starting},
    // Screen capture started or not needed.
    {{P::starting}, A::count, P::countdown},
    // Screen capture failed, a cancelled wait, or the take could not start.
    {{P::starting, P::countdown}, A::failStart, P::setup},
    // Three seconds passed and the take started.
    {{P::countdown}, A::record, P::recording},
    {{P::recording}, A::pause, P::paused},
    {{P::paused}, A::resume, P::recording},
    // Main button, automatic stop, screen sharing ended, file stopped being written.
    {{P::recording, P::paused}, A::stop, P::saving},
    {{P::saving}, A::finishFailed, P::setup},
    // After finishing, and the main button in failed (the hand-over retried).
    {{P::saving, P::failed}, A::handOver, P::saving},
    {{P::saving}, A::handOverFailed, P::failed},
    // The cross: the first press in a take only warns.
    {{P::recording, P::paused}, A::arm, std::nullopt},
    // The cross that ends the session (in a take: the second press within 6 s); in
    // starting, countdown and saving it does nothing.
    {{P::setup, P::failed, P::recording, P::paused}, A::close, std::nullopt},
    // A request to terminate is refused while a take is recording, paused or being saved.
    {{P::setup, P::starting, P::countdown, P::failed}, A::quit, std::nullopt},
};

TEST(PhaseTable, EveryPhaseWithEveryActionAsTheRulesSay) {
    std::set<std::pair<P, A>> expected;
    for (const Row& row : rules)
        for (P p : row.from)
            expected.insert({p, row.action});
    for (P p : allPhases)
        for (A a : allActions)
            EXPECT_EQ(allowed(p, a), expected.count({p, a}) == 1)
                << name(p) << ", action " << static_cast<int>(a);
}

TEST(PhaseTable, EachActionLeadsWhereTheRulesSay) {
    std::set<A> seen;
    for (const Row& row : rules) {
        EXPECT_EQ(leadsTo(row.action), row.to) << static_cast<int>(row.action);
        seen.insert(row.action);
    }
    EXPECT_EQ(seen.size(), std::size(allActions)) << "an action without a rule";
    EXPECT_EQ(static_cast<int>(std::size(allActions)), actionCount);
    EXPECT_EQ(static_cast<int>(std::size(allPhases)), phaseCount);
}

TEST(PhaseTable, ATakeIsRecordedOrPausedOnly) {
    for (P p : allPhases)
        EXPECT_EQ(taking(p), p == P::recording || p == P::paused) << name(p);
}

} // namespace
} // namespace vantrel
