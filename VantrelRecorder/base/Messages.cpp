/*
 * Builds every user-facing sentence of the recorder. failureText maps a Problem::Kind and its list
 * of details to a fixed sentence, filling the details into placeholders. Problem and PlatformError
 * call it in their constructors, so the exception's what() is already the finished sentence. The
 * text namespace composes the panel's own messages, usually by joining a fixed wording with a
 * caller's reason, device name or place. Missing details never fail; they just become empty
 * strings.
 */
#include "Messages.h"

namespace vantrel {

namespace {

// The i-th detail, "" when it was not given.
QString at(const QStringList& details, qsizetype i) {
    // An index past the end yields an empty string, so a kind given too few details still returns
    // a sentence, with an empty gap where the detail would be.
    return i < details.size() ? details[i] : QString();
}

} // namespace

// Each enumerator has its own return inside the switch. The fallback after it is reached only for
// a value outside the enumeration, such as an integer cast to Kind.
QString failureText(Problem::Kind kind, const QStringList& d) {
    switch (kind) {
    case Problem::Kind::notAnAddress:
        return QStringLiteral("That is not an address Vantrel has.");
    case Problem::Kind::editorSaid:
        // The editor's own words are returned exactly as given, with nothing added; with no
        // details this is an empty string.
        return at(d, 0);
    case Problem::Kind::editorStatus:
        // For example, details {"500"} give "Vantrel answered with an error (500)."
        return QStringLiteral("Vantrel answered with an error (%1).").arg(at(d, 0));
    case Problem::Kind::redirected:
        return QStringLiteral("Vantrel answered with a redirect (%1), which the recorder does not follow.")
            .arg(at(d, 0));
    case Problem::Kind::noProject:
        return QStringLiteral("Vantrel did not make a project for this recording.");
    case Problem::Kind::answerTooLong:
        return QStringLiteral(
            "Vantrel's answer was longer than 1 MB, so the recorder stopped reading it.");
    case Problem::Kind::timedOut:
        return QStringLiteral("Vantrel stopped answering.");
    case Problem::Kind::notJson:
        return QStringLiteral("The request could not be written as JSON: a number is not finite.");
    case Problem::Kind::onlyPlainNow:
        return QStringLiteral("Only a plain http address can be called now.");
    case Problem::Kind::requestStopped:
        return QStringLiteral("The request was stopped.");
    case Problem::Kind::fileShrank:
        return QStringLiteral("The file got shorter while it was being sent.");
    case Problem::Kind::cameraSilent:
        return QStringLiteral("The camera is not sending a picture.");
    case Problem::Kind::screenSilent:
        // Where the screen may be read without asking (X11) this is all the user sees; the
        // refused share of a Wayland desktop has its own message, except in a test run.
        return QStringLiteral("The screen is not sending a picture. Check that the chosen "
                              "display is on, and on Wayland allow the screen to be shared "
                              "when the desktop asks.");
    case Problem::Kind::micSilent:
        return QStringLiteral("The microphone is not sending any sound.");
    case Problem::Kind::nothingRecorded:
        return QStringLiteral("Nothing was recorded.");
    case Problem::Kind::stoppedPartWay:
        return QStringLiteral("The recording stopped part-way.");
    case Problem::Kind::notFinished:
        return QStringLiteral("The recording could not be finished.");
    case Problem::Kind::folderNotMade:
        // The two-argument arg fills %1 and %2 in a single pass, so a "%2" inside the folder's
        // path is not replaced a second time.
        return QStringLiteral("The folder %1 could not be created (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::pictureNotEncodable:
        // For example, details {"1920", "1080"} give "This computer cannot encode a 1920 × 1080
        // picture."
        return QStringLiteral("This computer cannot encode a %1 \u00D7 %2 picture.")
            .arg(at(d, 0), at(d, 1));
    case Problem::Kind::soundNotEncodable:
        return QStringLiteral("This computer cannot encode that microphone's sound.");
    case Problem::Kind::fileNotStarted:
        return QStringLiteral("The recording file could not be started.");
    case Problem::Kind::fileNotMade:
        return QStringLiteral("The movie file %1 could not be made.").arg(at(d, 0));
    case Problem::Kind::fileNotCreated:
        return QStringLiteral("The movie file %1 could not be created (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::fileNotOpened:
        return QStringLiteral("The movie file %1 could not be started (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::fileNotWritten:
        return QStringLiteral("The movie file %1 could not be written (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::pictureNotEncoded:
        return QStringLiteral("Could not encode a picture for %1 (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::soundNotEncoded:
        return QStringLiteral("Could not encode sound for %1 (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::movieNotRead:
        return QStringLiteral("The movie %1 could not be read (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::movieNotRewritten:
        return QStringLiteral("The movie %1 could not be rewritten (%2).").arg(at(d, 0), at(d, 1));
    case Problem::Kind::displayGone:
        return QStringLiteral("That display is no longer connected.");
    case Problem::Kind::noXDisplay:
        return QStringLiteral("The screen cannot be recorded: no X display answers.");
    case Problem::Kind::noXScreen:
        return QStringLiteral("The screen cannot be recorded: the X screen is missing.");
    case Problem::Kind::colourDepth:
        return QStringLiteral("The screen cannot be recorded: its colour depth is not supported.");
    case Problem::Kind::grabRefused:
        return QStringLiteral("The screen cannot be recorded: the X server refused the grab.");
    case Problem::Kind::xLost:
        return QStringLiteral("The connection to the X server was lost.");
    case Problem::Kind::noPortal:
        return QStringLiteral("The screen cannot be recorded: the desktop's screen sharing does "
                              "not answer (%1).")
            .arg(at(d, 0));
    case Problem::Kind::screenStream:
        // The detail is appended as it stands instead of going through arg. With no detail, the
        // sentence ends after the colon and space.
        return QStringLiteral("The screen cannot be recorded: ") + at(d, 0);
    case Problem::Kind::screenSharingFailed:
        return QStringLiteral("The screen cannot be recorded: the desktop's screen sharing failed.");
    case Problem::Kind::noScreenPicture:
        return QStringLiteral("The screen cannot be recorded: the desktop sent no picture of it.");
    }
    // Also gives the wording that describeCurrent uses for an exception of unknown type.
    return QStringLiteral("An unexpected error happened.");
}

QString timedOutText() {
    // Kept as its own function so that callers without a Kind at hand get the same wording as the
    // timedOut case.
    return failureText(Problem::Kind::timedOut);
}

QString tooLongText() {
    return failureText(Problem::Kind::answerTooLong);
}

// The sentence is made once, here, and stored in what(). The kind and details are kept next to it
// so code can decide by kind and never has to read the text.
Problem::Problem(Kind kind, QStringList details)
    : std::runtime_error(failureText(kind, details).toStdString()), kind_(kind),
      details_(std::move(details)) {}

// Only the sentence is kept; unlike Problem, the kind and its details are not stored and cannot be
// read back.
PlatformError::PlatformError(Problem::Kind kind, const QStringList& details)
    : std::runtime_error(failureText(kind, details).toStdString()) {}

namespace text {

QString screenAccess(const QString& display) {
    // An empty display name means there is no X display at all, so the noXDisplay sentence is
    // shown instead of naming a display.
    if (display.isEmpty()) return failureText(Problem::Kind::noXDisplay);
    return QStringLiteral("The screen cannot be recorded: the X server of display %1 does not "
                          "let Vantrel Recorder read its picture.")
        .arg(display);
}

QString screenAccessPortal() {
    return QStringLiteral("The desktop needs your OK before the screen can be recorded. Press "
                          "record and allow Vantrel Recorder to share the screen when the "
                          "desktop asks.");
}

QString cameraRefused() {
    return QStringLiteral("This computer is not letting Vantrel Recorder use the camera. Check "
                          "that your user may open it (a member of the \"video\" group) and "
                          "that no other program holds it.");
}

QString micRefused() {
    return QStringLiteral("This computer is not letting Vantrel Recorder use the microphone. "
                          "Check that the sound server (PulseAudio or PipeWire) runs in your "
                          "session and that your user may use it.");
}

QString nothingChosen() {
    return QStringLiteral("Choose a camera, a microphone or the screen to record.");
}

QString couldNotStart(const QString& reason) {
    return QStringLiteral("Recording could not start: ") + reason;
}

QString screenFailedPortal(const QString& reason) {
    // The reason goes between two sentences, so it should end in its own full stop; sentence() can
    // produce such a reason.
    return QStringLiteral("The screen could not be recorded. ") + reason +
           QStringLiteral(" Press record and allow Vantrel Recorder to share the screen when the "
                          "desktop asks.");
}

QString silence(const QString& name) {
    // An empty name, meaning a microphone not in the list, reads as "the microphone" in the middle
    // of the sentence.
    return QStringLiteral("No sound at all is coming from ") +
           (name.isEmpty() ? QStringLiteral("the microphone") : name) +
           QStringLiteral(". Check it is switched on and not muted, or choose another.");
}

QString cameraGone(const QString& name) {
    // The fallback is capitalised here because the name begins the sentence, unlike in silence().
    return (name.isEmpty() ? QStringLiteral("The camera") : name) +
           QStringLiteral(" went away, so the take holds its last picture. Connect it again and "
                          "its picture is recorded from then on.");
}

QString micGone(const QString& name) {
    return (name.isEmpty() ? QStringLiteral("The microphone") : name) +
           QStringLiteral(" went away, so the take goes on in silence. Connect it again and its "
                          "sound is recorded from then on.");
}

QString brokenAt(const QString& at) {
    // `at` is placed into the sentence unchanged; for example, clock(3903) gives "1:05:03", which
    // reads "wrapped up at 1:05:03."
    return QStringLiteral("The recording file stopped being written, so the take was wrapped up "
                          "at ") +
           at + QStringLiteral(". What was recorded up to then is kept.");
}

QString screenEnded() {
    return QStringLiteral("The screen stopped being shared, so the recording was wrapped up there.");
}

QString chooseScreen() {
    return QStringLiteral("Choose the screen in the desktop's window");
}

QString cancelSharing() {
    return QStringLiteral("Cancel: do not share the screen");
}

QString pressAgain() {
    return QStringLiteral(
        "Press the cross again to throw this take away. Leave it, and recording carries on.");
}

QString notFinished(const QString& reason, const QString& place) {
    // `reason` is a full sentence and is followed directly by the next one, then by the place and
    // a closing full stop.
    return QStringLiteral("The recording could not be finished properly: ") + reason +
           QStringLiteral(" What was written is in ") + place + u'.';
}

QString notTaken(const QString& reason, const QString& place) {
    // Same layout as notFinished, with the added prompt to hand the take over again using the red
    // button.
    return QStringLiteral("Vantrel could not take the recording: ") + reason +
           QStringLiteral(" It is safe in ") + place +
           QStringLiteral(". Press the red button to try again.");
}

QString closeKeeps(const QString& place) {
    // `place` is named as recordingsPlace() gives it, so this tooltip names the same place as the
    // failure message beside it.
    return QStringLiteral("Close. The recording stays in ") + place + u'.';
}

} // namespace text

} // namespace vantrel
