#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>

namespace vantrel {

// Every failure a user may see is an exception whose what() is the complete sentence shown
// in the panel. `Problem` carries a failure of a kind the recorder knows, with the details
// its sentence needs (the sentence is made in Messages); platform failures (network, files)
// are thrown as `PlatformError` with the library's own readable description.
class Problem : public std::runtime_error {
public:
    // What went wrong, as the code knows it; the sentence the user reads is made from the
    // kind and its details by failureText() (Messages.h). Nothing decides anything by reading
    // a sentence.
    enum class Kind {
        // The editor's server and the hand-over.
        notAnAddress,   // a path that is no address
        editorSaid,     // details: the editor's own "error" text, as written
        editorStatus,   // details: the HTTP status of an error answer without its own text
        redirected,     // details: the HTTP status of a redirect, which is never followed
        noProject,      // the editor made no project for the recording
        answerTooLong,  // a success answer past 1 MiB
        timedOut,       // no answer in time
        notJson,        // a body with a number JSON cannot carry
        onlyPlainNow,   // a call without the event loop to an address that is not plain http
        requestStopped, // a call given up by the recorder (it is ending)
        fileShrank,     // a movie got shorter while it was being sent
        // A take and its movie files.
        cameraSilent,   // the camera delivered nothing before the start
        screenSilent,   // the screen delivered nothing before the start
        micSilent,      // the microphone delivered nothing before the start
        nothingRecorded,
        stoppedPartWay,
        notFinished,
        folderNotMade,      // details: the folder, the system's reason
        pictureNotEncodable, // details: width, height
        soundNotEncodable,
        fileNotStarted,     // the encoder could not be set up
        fileNotMade,        // details: the file's name
        fileNotCreated,     // details: the file's path, the library's reason
        fileNotOpened,      // details: the file's name, the library's reason (its header)
        fileNotWritten,     // details: the file's name, the library's reason
        pictureNotEncoded,  // details: the file's name, the library's reason
        soundNotEncoded,    // details: the file's name, the library's reason
        movieNotRead,       // details: the movie's path, the library's reason (made plain)
        movieNotRewritten,  // details: the movie's path, the library's reason (made plain)
        // The screen.
        displayGone,        // the chosen display is no longer connected
        noXDisplay,         // no X display answers
        noXScreen,          // the X display has no such screen
        colourDepth,        // the X screen's colour depth cannot be read
        grabRefused,        // the X server refused to hand over the picture
        xLost,              // the connection to the X server broke during a take
        noPortal,           // details: why the desktop's screen sharing did not answer
        screenStream,       // details: the media library's reason the stream failed
        screenSharingFailed, // the desktop's screen sharing failed, asked twice
        noScreenPicture,    // the desktop's screen stream brought no picture
    };

    explicit Problem(Kind kind, QStringList details = {});
    Kind kind() const { return kind_; }
    const QStringList& details() const { return details_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    Kind kind_;
    QStringList details_;
};

// What a request that saw no data for too long, or ran past its whole limit, says.
QString timedOutText();
// What an answer longer than the editor ever gives (1 MiB) says; it is not read further.
QString tooLongText();

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& text) : std::runtime_error(text.toStdString()) {}
    // A failure of the platform (a file, the network) in a sentence of ours, made from its
    // kind as a Problem's is.
    explicit PlatformError(Problem::Kind kind, const QStringList& details = {});
};

// The user-facing description of any error.
inline QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Text from outside (a server's answer, a library's message) made fit for one line of the
// panel or the log: control characters and line breaks become single spaces, bidi
// controls and other invisible format characters are dropped, and the rest is cut after
// at most `limit` characters, at a word where there is one, ending in "…".
QString cleaned(const QString& text, qsizetype limit = 200);

// Text written by a peer (the editor's own "error" text), shown as it was written: only what
// could harm the display goes. Control characters and line breaks become one space between
// words (none at either end), bidi controls and other invisible format characters are
// dropped, ordinary spaces and punctuation stay as they are, and a text far longer than any
// real message is cut after `limit` characters, ending in "…". Nothing is added to it.
QString asWritten(const QString& text, qsizetype limit = 2000);

// A cleaned text that reads as a sentence: a full stop is added unless it already ends
// in one (or in "!", "?", "…", possibly before a closing quote or bracket). Another
// sentence can follow it directly.
QString sentence(const QString& text, qsizetype limit = 300);

// The user-facing description of the exception being handled; call only inside a catch
// block. A Problem's text is complete as it stands (our own sentence, or the editor's words
// as written); a library's description becomes a sentence(); anything not derived from
// std::exception gets a general sentence.
QString describeCurrent();

} // namespace vantrel
