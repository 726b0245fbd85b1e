#pragma once
// What an answer holds: text lines, faces, or one of the error messages.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace see {

struct LineEntry {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0;
    double conf = 0;
};

struct FaceEntry {
    double x = 0, y = 0, w = 0, h = 0;
    double sharp = 0;
    std::optional<double> quality;
};

inline constexpr std::string_view kMalformed =
    "A request is \"face\" or \"text\", a tab, and the path of a picture.";
inline constexpr std::string_view kUnreadable = "That picture could not be read.";
// Written as it stands when an answer cannot be serialised (39 bytes).
inline constexpr std::string_view kUnwritableLine = R"({"error":"No answer could be written."})";

struct ErrorAnswer {
    std::string_view message;
};

using Answer = std::variant<std::vector<LineEntry>, std::vector<FaceEntry>, ErrorAnswer>;

} // namespace see
