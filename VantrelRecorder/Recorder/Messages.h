#pragma once

#include <QString>

// The texts the recorder shows, word for word.
namespace vantrel::text {

inline const QString screenAccess = QStringLiteral(
    "macOS needs your OK before the screen can be recorded. Switch Vantrel Recorder on under "
    "Privacy & Security, Screen & System Audio Recording, then open the recorder again.");
inline const QString cameraRefused =
    QStringLiteral("macOS is not letting Vantrel Recorder use the camera. Switch it on under "
                   "Privacy & Security, Camera.");
inline const QString micRefused =
    QStringLiteral("macOS is not letting Vantrel Recorder use the microphone. Switch it on "
                   "under Privacy & Security, Microphone.");
inline const QString nothingChosen =
    QStringLiteral("Choose a camera, a microphone or the screen to record.");
inline const QString couldNotStart = QStringLiteral("Recording could not start: ");
inline const QString screenFailed = QStringLiteral(
    "The screen could not be recorded. Switch Vantrel Recorder on under Privacy & Security, "
    "Screen & System Audio Recording, then open the recorder again.");
// The same two messages on a Wayland desktop, where the screen-cast portal asks the user.
inline const QString screenAccessPortal = QStringLiteral(
    "The desktop needs your OK before the screen can be recorded. Press record and allow "
    "Vantrel Recorder to share the screen when the desktop asks.");
inline const QString screenFailedPortal = QStringLiteral(
    "The screen could not be recorded: the desktop did not allow Vantrel Recorder to share "
    "it. Press record and allow it when the desktop asks.");
inline const QString silenceFrom = QStringLiteral("No sound at all is coming from ");
inline const QString silenceEnd =
    QStringLiteral(". Check it is switched on and not muted, or choose another.");
inline const QString silenceFallback = QStringLiteral("the microphone");
inline const QString brokenAt =
    QStringLiteral("The recording file stopped being written, so the take was wrapped up at ");
inline const QString brokenEnd = QStringLiteral(". What was recorded up to then is kept.");
inline const QString screenEnded =
    QStringLiteral("The screen stopped being shared, so the recording was wrapped up there.");
inline const QString pressAgain = QStringLiteral(
    "Press the cross again to throw this take away. Leave it, and recording carries on.");
inline const QString pressAgainLead = QStringLiteral("Press the cross again");
inline const QString notFinished = QStringLiteral("The recording could not be finished properly: ");
inline const QString notFinishedEnd =
    QStringLiteral(" What was written is in Movies, Vantrel Recordings.");
inline const QString notTaken = QStringLiteral("Vantrel could not take the recording: ");
inline const QString notTakenEnd =
    QStringLiteral(" It is safe in Movies, Vantrel Recordings. Press the red button to try again.");

inline const QString paneCamera = QStringLiteral("Privacy_Camera");
inline const QString paneMicrophone = QStringLiteral("Privacy_Microphone");
inline const QString paneScreen = QStringLiteral("Privacy_ScreenCapture");

} // namespace vantrel::text
