#pragma once

#include "Problem.h"

#include <QString>
#include <QStringList>

// Every sentence the recorder shows, word for word, in one place: the failures that parts of
// the recorder report by kind (failureText), and the messages the panel shows (text::).
namespace vantrel {

// The sentence for a failure of that kind with its details.
QString failureText(Problem::Kind kind, const QStringList& details = {});

// The panel's messages (its message line, warnings and the tooltip that names the take's
// place). `place` is where takes are kept, as recordingsPlace() names it; `reason` is the
// description of what failed, a sentence.
namespace text {

// X11 asks nobody: the screen is refused only when its X server will not hand over the
// picture. `display` is the X display's name ("" when there is none).
QString screenAccess(const QString& display);
// The same on a Wayland desktop, where the screen-cast portal asks the user at a take.
QString screenAccessPortal();
QString cameraRefused();
QString micRefused();
QString nothingChosen();
QString couldNotStart(const QString& reason);
// A Wayland desktop refused to share the screen; `reason` is what it said.
QString screenFailedPortal(const QString& reason);
// `name`: the microphone's name, or "" when it is not in the list.
QString silence(const QString& name);
// A device that went away during a take; `name` "" when it is not known.
QString cameraGone(const QString& name);
QString micGone(const QString& name);
// `at`: the recorded time, as clock() writes it.
QString brokenAt(const QString& at);
QString screenEnded();
// The status line while the desktop's screen-sharing dialog waits for the user, and the
// cross's tooltip then.
QString chooseScreen();
QString cancelSharing();
QString pressAgain();
QString notFinished(const QString& reason, const QString& place);
QString notTaken(const QString& reason, const QString& place);
// The close button's tooltip after a failed hand-over.
QString closeKeeps(const QString& place);

// The settings pages a message can offer.
inline const QString paneCamera = QStringLiteral("Privacy_Camera");
inline const QString paneMicrophone = QStringLiteral("Privacy_Microphone");
inline const QString paneScreen = QStringLiteral("Privacy_ScreenCapture");

} // namespace text

} // namespace vantrel
