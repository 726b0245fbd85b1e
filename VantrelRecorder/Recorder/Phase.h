#pragma once

#include <array>
#include <optional>

// The phases of a recording session and what may happen in each: the one place the
// recorder's rules of movement are written down.
namespace vantrel {

enum class Phase {
    setup,     // choosing devices; the preview and the meter run; nothing is written
    starting,  // a take is made; the screen capture is being started
    countdown, // 3, 2, 1 is shown; the take's tracks deliver their first samples
    recording, // the take is written and the clock runs
    paused,    // the take is held; the clock stands
    saving,    // the take's movies are being finished, then handed to the editor
    failed,    // the hand-over failed; the finished take waits in its folder for a retry
};

constexpr int phaseCount = 7;

// What is done to a session: the user's actions and the events that move it.
enum class Action {
    choose,         // change the device or destination choice, or repair it
    begin,          // start a take (main button, space bar, the test mode's start)
    count,          // the screen capture runs, or is not needed: count down
    record,         // the count is over and the take has started
    failStart,      // the screen capture or the take could not start: the take is thrown away
    pause,          // hold the take
    resume,         // go on with a held take
    stop,           // end the take and finish it (main button, automatic stop, sharing ended,
                    // a file no longer written)
    finishFailed,   // the take's movies could not be finished
    handOver,       // give the finished take to the editor, first or again after a failure
    handOverFailed, // the editor did not take it
    arm,            // the cross, first press in a take: a second press throws it away
    close,          // the cross that ends the session
    quit,           // the application is asked to end by someone else (a newer recorder, the
                    // system): granted only where no take would be cut off
};

constexpr int actionCount = 14;

namespace phases {

constexpr bool yes = true, no = false;

// allowed[phase][action]; columns in the order of Action.
//                                    choose begin count record failSt pause resume stop  finFail hand  handF arm   close quit
constexpr std::array<std::array<bool, actionCount>, phaseCount> table{{
    /* setup     */ {yes,   yes,  no,   no,    no,    no,   no,    no,   no,     no,   no,   no,   yes,  yes},
    /* starting  */ {no,    no,   yes,  no,    yes,   no,   no,    no,   no,     no,   no,   no,   no,   yes},
    /* countdown */ {no,    no,   no,   yes,   yes,   no,   no,    no,   no,     no,   no,   no,   no,   yes},
    /* recording */ {no,    no,   no,   no,    no,    yes,  no,    yes,  no,     no,   no,   yes,  yes,  no},
    /* paused    */ {no,    no,   no,   no,    no,    no,   yes,   yes,  no,     no,   no,   yes,  yes,  no},
    /* saving    */ {no,    no,   no,   no,    no,    no,   no,    no,   yes,    yes,  yes,  no,   no,   no},
    /* failed    */ {no,    no,   no,   no,    no,    no,   no,    no,   no,     yes,  no,   no,   yes,  yes},
}};

} // namespace phases

// Whether the action may happen in the phase. Guards that are not about the phase (a take
// exists, the cross was armed within 6 s) are checked where the action is taken.
constexpr bool allowed(Phase phase, Action action) {
    return phases::table[static_cast<int>(phase)][static_cast<int>(action)];
}

// The phase an allowed action leads to; nothing when it leaves the phase as it is (or ends
// the process).
constexpr std::optional<Phase> leadsTo(Action action) {
    switch (action) {
    case Action::begin:
        return Phase::starting;
    case Action::count:
        return Phase::countdown;
    case Action::record:
    case Action::resume:
        return Phase::recording;
    case Action::failStart:
    case Action::finishFailed:
        return Phase::setup;
    case Action::pause:
        return Phase::paused;
    case Action::stop:
    case Action::handOver:
        return Phase::saving;
    case Action::handOverFailed:
        return Phase::failed;
    case Action::choose:
    case Action::arm:
    case Action::close:
    case Action::quit:
        break;
    }
    return std::nullopt;
}

// A take is being recorded: written, or held by a pause.
constexpr bool taking(Phase phase) {
    return phase == Phase::recording || phase == Phase::paused;
}

// The phase's name, as the log writes it.
constexpr const char* name(Phase phase) {
    constexpr std::array<const char*, phaseCount> names{
        "setup", "starting", "countdown", "recording", "paused", "saving", "failed"};
    return names[static_cast<int>(phase)];
}

} // namespace vantrel
