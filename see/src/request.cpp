/*
 * Cuts request lines with a small state machine. Splitter::feed steps through leading tabs, the
 * kind word, one separating tab and the path. finish turns the final state into a piece count and
 * resets the splitter for the next line. split runs it over a whole string. RequestReader::next
 * feeds it bytes from a stream, holding each carriage return back until the next byte shows
 * whether it ends the line.
 */
#include "request.h"

namespace see {
namespace {

void keep(std::string& piece, bool& tooLong, char c) {
    if (piece.size() < kMaxPiece)
        piece += c;
    else
        tooLong = true;
}

} // namespace

void Splitter::feed(char c) {
    switch (state_) {
    case State::leadingTabs:
        if (c == '\t') return;
        state_ = State::kind;
        keep(request_.kind, request_.kindTooLong, c);
        return;
    case State::kind:
        if (c == '\t')
            state_ = State::afterTab;
        else
            keep(request_.kind, request_.kindTooLong, c);
        return;
    // The byte right after the separating tab starts the path even when it is a tab, so further
    // tabs belong to the path.
    case State::afterTab:
        state_ = State::path;
        [[fallthrough]];
    case State::path:
        keep(request_.path, request_.pathTooLong, c);
        return;
    }
}

Request Splitter::finish() {
    switch (state_) {
    case State::leadingTabs:
        request_.pieces = 0;
        break;
    case State::kind:
    case State::afterTab:
        request_.pieces = 1;
        break;
    case State::path:
        request_.pieces = 2;
        break;
    }
    Request done = std::move(request_);
    *this = Splitter();
    return done;
}

Request split(std::string_view line) {
    Splitter splitter;
    for (char c : line)
        splitter.feed(c);
    return splitter.finish();
}

bool RequestReader::next(Request& request) {
    Splitter splitter;
    bool any = false;
    bool pendingReturn = false; // a carriage return not yet known to end the line
    for (;;) {
        const int c = getc_unlocked(in_);
        if (c == EOF) break;
        any = true;
        if (c == '\n') {
            request = splitter.finish();
            return true;
        }
        // For "a\r\rb", the first held \r is fed when the second arrives, and the second is fed
        // when b comes.
        if (pendingReturn) splitter.feed('\r');
        pendingReturn = c == '\r';
        if (!pendingReturn) splitter.feed(char(c));
    }
    if (!any) return false;
    if (pendingReturn) splitter.feed('\r');
    request = splitter.finish();
    return true;
}

} // namespace see
