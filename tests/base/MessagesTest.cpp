// Every kind of failure with its sentence, and the panel's messages, word for word.
#include "base/Messages.h"
#include "base/Problem.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel {
namespace {

using K = Problem::Kind;

// Each row builds a Problem from a kind and its details and expects one exact sentence. The
// details are the strings the sentence takes in order, so folderNotMade with {"/v/t", "No space
// left on device"} reads "The folder /v/t could not be created (No space left on device)." Kinds
// with an empty list keep a fixed sentence, and editorSaid hands its single detail back as the
// whole text.
TEST(Messages, EveryKindOfFailureHasItsSentence) {
    // One row of the table: the kind and details go into the Problem constructor, and sentence is
    // the text it must give back character for character.
    struct Case {
        K kind;
        // QStringList, so the check on details() compares the whole list, including its order and
        // how many strings it holds.
        QStringList details;
        QString sentence;
    };
    // Rows with two details show the order the sentence wants: the path or file name first, then
    // the system's reason in brackets. pictureNotEncodable takes width then height, so {"9000",
    // "9000"} becomes "a 9000 × 9000 picture".
    const Case cases[] = {
        {K::notAnAddress, {}, "That is not an address Vantrel has."},
        {K::editorSaid, {"nope"}, "nope"},
        {K::editorStatus, {"500"}, "Vantrel answered with an error (500)."},
        {K::redirected, {"307"},
         "Vantrel answered with a redirect (307), which the recorder does not follow."},
        {K::noProject, {}, "Vantrel did not make a project for this recording."},
        {K::answerTooLong, {},
         "Vantrel's answer was longer than 1 MB, so the recorder stopped reading it."},
        {K::timedOut, {}, "Vantrel stopped answering."},
        {K::notJson, {}, "The request could not be written as JSON: a number is not finite."},
        {K::onlyPlainNow, {}, "Only a plain http address can be called now."},
        {K::requestStopped, {}, "The request was stopped."},
        {K::fileShrank, {}, "The file got shorter while it was being sent."},
        {K::cameraSilent, {}, "The camera is not sending a picture."},
        {K::screenSilent, {},
         "The screen is not sending a picture. Check that the chosen display is on, and on "
         "Wayland allow the screen to be shared when the desktop asks."},
        {K::micSilent, {}, "The microphone is not sending any sound."},
        {K::nothingRecorded, {}, "Nothing was recorded."},
        {K::stoppedPartWay, {}, "The recording stopped part-way."},
        {K::notFinished, {}, "The recording could not be finished."},
        {K::folderNotMade, {"/v/t", "No space left on device"},
         "The folder /v/t could not be created (No space left on device)."},
        {K::pictureNotEncodable, {"9000", "9000"},
         QString::fromUtf8("This computer cannot encode a 9000 \u00D7 9000 picture.")},
        {K::soundNotEncodable, {}, "This computer cannot encode that microphone's sound."},
        {K::fileNotStarted, {}, "The recording file could not be started."},
        {K::fileNotMade, {"main.mov"}, "The movie file main.mov could not be made."},
        {K::fileNotCreated, {"/v/t/main.mov", "Permission denied"},
         "The movie file /v/t/main.mov could not be created (Permission denied)."},
        {K::fileNotOpened, {"main.mov", "Invalid argument"},
         "The movie file main.mov could not be started (Invalid argument)."},
        {K::fileNotWritten, {"main.mov", "No space left on device"},
         "The movie file main.mov could not be written (No space left on device)."},
        {K::pictureNotEncoded, {"screen.mov", "Invalid argument"},
         "Could not encode a picture for screen.mov (Invalid argument)."},
        {K::soundNotEncoded, {"main.mov", "Invalid argument"},
         "Could not encode sound for main.mov (Invalid argument)."},
        {K::movieNotRead, {"/v/t/main.mov", "End of file"},
         "The movie /v/t/main.mov could not be read (End of file)."},
        {K::movieNotRewritten, {"/v/t/main.mov", "No space left on device"},
         "The movie /v/t/main.mov could not be rewritten (No space left on device)."},
        {K::displayGone, {}, "That display is no longer connected."},
        {K::noXDisplay, {}, "The screen cannot be recorded: no X display answers."},
        {K::noXScreen, {}, "The screen cannot be recorded: the X screen is missing."},
        {K::colourDepth, {}, "The screen cannot be recorded: its colour depth is not supported."},
        {K::grabRefused, {}, "The screen cannot be recorded: the X server refused the grab."},
        {K::xLost, {}, "The connection to the X server was lost."},
        {K::noPortal, {"no session bus"},
         "The screen cannot be recorded: the desktop's screen sharing does not answer (no "
         "session bus)."},
        {K::screenStream, {"Device or resource busy"},
         "The screen cannot be recorded: Device or resource busy"},
        {K::screenSharingFailed, {},
         "The screen cannot be recorded: the desktop's screen sharing failed."},
        {K::noScreenPicture, {},
         "The screen cannot be recorded: the desktop sent no picture of it."},
    };
    // Kinds are stored as ints in a set, so a repeated row adds nothing. A table that repeats one
    // kind and leaves out another then comes up one short in the count below.
    std::set<int> seen;
    for (const Case& c : cases) {
        // Built fresh for each row, so no sentence can depend on an earlier Problem.
        const Problem p(c.kind, c.details);
        // The kind's number goes into the failure output, because a sentence that differs in one
        // word is otherwise hard to match to its row.
        EXPECT_EQ(p.text(), c.sentence) << static_cast<int>(c.kind);
        // kind() and details() must return what was passed in, unchanged, next to the formatted
        // text.
        EXPECT_EQ(p.kind(), c.kind);
        EXPECT_EQ(p.details(), c.details);
        // Only rows whose text check has run get counted. The final size check therefore ties the
        // table's coverage to the same rows whose wording was checked.
        seen.insert(static_cast<int>(c.kind));
    }
    // Every kind up to the last is in the table.
    EXPECT_EQ(seen.size(), static_cast<size_t>(K::noScreenPicture) + 1);
}

// The panel's messages; the first words of each are those of the product's message table,
// with this desktop's words where the table names another platform.
TEST(Messages, ThePanelsMessages) {
    // The save location is passed in as one string, and three messages place it word for word in
    // their closing sentence.
    const QString place = "Videos, Vantrel Recordings";
    // Each pair holds a built text and its expected wording. Several functions fill in a part:
    // screenAccess(":0") names the display, and couldNotStart prefixes "Recording could not start:
    // " to the sentence it is given. silence("Headset") names the device, while silence("") falls
    // back to "the microphone", and cameraGone("") likewise says "The camera". The notFinished and
    // notTaken texts wrap a reason and then the place.
    const std::pair<QString, QString> cases[] = {
        {text::screenAccess(":0"), "The screen cannot be recorded: the X server of display :0 "
                                   "does not let Vantrel Recorder read its picture."},
        {text::screenAccessPortal(),
         "The desktop needs your OK before the screen can be recorded. Press record and allow "
         "Vantrel Recorder to share the screen when the desktop asks."},
        {text::cameraRefused(),
         "This computer is not letting Vantrel Recorder use the camera. Check that your user may "
         "open it (a member of the \"video\" group) and that no other program holds it."},
        {text::micRefused(),
         "This computer is not letting Vantrel Recorder use the microphone. Check that the sound "
         "server (PulseAudio or PipeWire) runs in your session and that your user may use it."},
        {text::nothingChosen(), "Choose a camera, a microphone or the screen to record."},
        {text::couldNotStart("The camera is not sending a picture."),
         "Recording could not start: The camera is not sending a picture."},
        {text::screenFailedPortal("Sharing the screen was declined."),
         "The screen could not be recorded. Sharing the screen was declined. Press record and "
         "allow Vantrel Recorder to share the screen when the desktop asks."},
        {text::silence("Headset"), "No sound at all is coming from Headset. Check it is switched "
                                   "on and not muted, or choose another."},
        {text::silence(""), "No sound at all is coming from the microphone. Check it is "
                            "switched on and not muted, or choose another."},
        {text::cameraGone(""), "The camera went away, so the take holds its last picture. "
                               "Connect it again and its picture is recorded from then on."},
        {text::micGone("Headset"), "Headset went away, so the take goes on in silence. Connect "
                                   "it again and its sound is recorded from then on."},
        {text::brokenAt("0:07"), "The recording file stopped being written, so the take was "
                                 "wrapped up at 0:07. What was recorded up to then is kept."},
        {text::screenEnded(),
         "The screen stopped being shared, so the recording was wrapped up there."},
        {text::pressAgain(),
         "Press the cross again to throw this take away. Leave it, and recording carries on."},
        {text::notFinished("Nothing was recorded.", place),
         "The recording could not be finished properly: Nothing was recorded. What was written "
         "is in Videos, Vantrel Recordings."},
        {text::notTaken("The editor is busy.", place),
         "Vantrel could not take the recording: The editor is busy. It is safe in Videos, "
         "Vantrel Recordings. Press the red button to try again."},
        {text::closeKeeps(place), "Close. The recording stays in Videos, Vantrel Recordings."},
    };
    // An exact comparison: a changed space, quote or capital letter fails.
    for (const auto& [made, expected] : cases)
        EXPECT_EQ(made, expected);
}

} // namespace
} // namespace vantrel
