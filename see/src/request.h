#pragma once
// Request lines: reading them from a stream and cutting them into a kind word and a path.

#include <cstdio>
#include <string>
#include <string_view>

namespace see {

// One request line cut at tabs, at most once, empty pieces dropped: leading tabs are
// skipped, the first tab after a non-empty piece ends it, and everything after that tab
// (further tabs included) is the second piece when it is not empty.
struct Request {
    int pieces = 0; // 0, 1 or 2
    std::string kind;
    std::string path;
    // A piece longer than we keep (kMaxPiece bytes). A longer kind word is not "text"; a
    // longer path names no file.
    bool kindTooLong = false;
    bool pathTooLong = false;

    bool wellFormed() const { return pieces == 2; }
    bool asksForText() const { return !kindTooLong && kind == "text"; }
};

inline constexpr std::size_t kMaxPiece = 64 * 1024;

// Cuts a request line (without its terminator) byte by byte, so that a line of any length
// costs bounded memory.
class Splitter {
public:
    void feed(char c);
    Request finish();

private:
    enum class State { leadingTabs, kind, afterTab, path };
    State state_ = State::leadingTabs;
    Request request_;
};

Request split(std::string_view line);

// Reads request lines from a stream. A line ends at a line feed; a carriage return right
// before it belongs to the terminator. A last line without a terminator is still a line.
class RequestReader {
public:
    explicit RequestReader(std::FILE* in) : in_(in) {}
    // The next request, or false when the input has ended.
    bool next(Request& request);

private:
    std::FILE* in_;
};

} // namespace see
