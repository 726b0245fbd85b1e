#pragma once

#include "TakeFolder.h"

#include <QString>

// The texts the recorder shows, word for word.
namespace vantrel::text {

// X11 asks nobody: the screen is refused only when its X server will not hand over the
// picture. `display` is the X display's name ("" when there is none).
inline QString screenAccess(const QString& display) {
    if (display.isEmpty())
        return QStringLiteral("The screen cannot be recorded: no X display answers.");
    return QStringLiteral("The screen cannot be recorded: the X server of display %1 does not "
                          "let Vantrel Recorder read its picture.")
        .arg(display);
}
inline const QString cameraRefused = QStringLiteral(
    "This computer is not letting Vantrel Recorder use the camera. Check that your user may "
    "open it (a member of the \"video\" group) and that no other program holds it.");
inline const QString micRefused = QStringLiteral(
    "This computer is not letting Vantrel Recorder use the microphone. Check that the sound "
    "server (PulseAudio or PipeWire) runs in your session and that your user may use it.");
inline const QString nothingChosen =
    QStringLiteral("Choose a camera, a microphone or the screen to record.");
inline const QString couldNotStart = QStringLiteral("Recording could not start: ");
// The same two messages on a Wayland desktop, where the screen-cast portal asks the user.
inline const QString screenAccessPortal = QStringLiteral(
    "The desktop needs your OK before the screen can be recorded. Press record and allow "
    "Vantrel Recorder to share the screen when the desktop asks.");
// `reason`: what the desktop said, as a sentence.
inline QString screenFailedPortal(const QString& reason) {
    return QStringLiteral("The screen could not be recorded. ") + reason +
           QStringLiteral(" Press record and allow Vantrel Recorder to share the screen when the "
                          "desktop asks.");
}
inline const QString silenceFrom = QStringLiteral("No sound at all is coming from ");
inline const QString silenceEnd =
    QStringLiteral(". Check it is switched on and not muted, or choose another.");
inline const QString silenceFallback = QStringLiteral("the microphone");
inline const QString camGone = QStringLiteral(
    " went away, so the take holds its last picture. Connect it again and its picture is "
    "recorded from then on.");
inline const QString camGoneFallback = QStringLiteral("The camera");
inline const QString micGone = QStringLiteral(
    " went away, so the take goes on in silence. Connect it again and its sound is recorded "
    "from then on.");
inline const QString micGoneFallback = QStringLiteral("The microphone");
inline const QString brokenAt =
    QStringLiteral("The recording file stopped being written, so the take was wrapped up at ");
inline const QString brokenEnd = QStringLiteral(". What was recorded up to then is kept.");
inline const QString screenEnded =
    QStringLiteral("The screen stopped being shared, so the recording was wrapped up there.");
inline const QString pressAgain = QStringLiteral(
    "Press the cross again to throw this take away. Leave it, and recording carries on.");
inline const QString pressAgainLead = QStringLiteral("Press the cross again");
inline const QString notFinished = QStringLiteral("The recording could not be finished properly: ");
// `test`: the take is in the test mode's folder.
inline QString notFinishedEnd(bool test) {
    return QStringLiteral(" What was written is in ") + recordingsPlace(test) + u'.';
}
inline const QString notTaken = QStringLiteral("Vantrel could not take the recording: ");
inline QString notTakenEnd(bool test) {
    return QStringLiteral(" It is safe in ") + recordingsPlace(test) +
           QStringLiteral(". Press the red button to try again.");
}
// The close button's tooltip after a failed hand-over.
inline QString closeKeeps(bool test) {
    return QStringLiteral("Close. The recording stays in ") + recordingsPlace(test) + u'.';
}

inline const QString paneCamera = QStringLiteral("Privacy_Camera");
inline const QString paneMicrophone = QStringLiteral("Privacy_Microphone");
inline const QString paneScreen = QStringLiteral("Privacy_ScreenCapture");

} // namespace vantrel::text
