#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <deque>
#include <variant>
#include <vector>

namespace standin {

// Whether JSON text nests arrays and objects no deeper than `most` (strings are skipped),
// so the parser, which recurses once per level, never runs out of stack.
bool shallow(std::string_view text, int most);

// How deep a JSON body may nest; the editor's calls need 3.
constexpr int jsonDepth = 64;

// An answer: status and JSON body, or an HTML page when `page` is given.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    std::optional<std::string> page;

    Reply() = default;
    Reply(int status, nlohmann::json body = nlohmann::json::object())
        : status(status), body(std::move(body)) {}
};

// A movie body being received: the handler writes to `file`, then calls Store::end.
struct Upload {
    std::string project;
    std::string take;  // empty for the recording's movies
    std::string movie; // "main" or "second" for the recording; the take id for a take
    std::FILE* file = nullptr;
    std::filesystem::path part;
    int seq = 0;
};

// Projects, their recordings and takes, and session reports. Every change is written to
// <store>/<project>/project.json (and <store>/sessions/<id>.json) before it is answered,
// so a test can read it back. A session keeps only its latest reports (reportsKept, and no
// more than reportBytes of them), so neither its memory nor its file grows with a session
// that reports for hours. Thread-safe.
class Store {
public:
    static constexpr std::size_t reportsKept = 64;
    static constexpr std::size_t reportBytes = 256 << 10;

    explicit Store(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    Reply makeProject(const nlohmann::json& body);
    Reply finishRecording(const std::string& project, const nlohmann::json& body);
    Reply discardRecording(const std::string& project, bool keep);
    Reply finishTake(const std::string& project, const std::string& take,
                     const nlohmann::json& body);
    Reply discardTake(const std::string& project, const std::string& take);
    Reply report(const std::string& session, const nlohmann::json& body);

    // Starts receiving a movie; a Reply when it cannot be received.
    std::variant<Reply, Upload> begin(const std::string& project, const std::string& take,
                                      const std::string& movie, int seq);
    // Ends it: complete when every byte of the body arrived.
    Reply end(Upload& upload, bool complete, std::uint64_t bytes);

    bool hasProject(const std::string& project) const;
    nlohmann::json dump() const;

private:
    struct Movie {
        std::uint64_t bytes = 0;
        int pieces = 0;
        bool busy = false;
    };
    struct Take {
        Movie movie;
        bool finished = false;
        nlohmann::json asset;
    };
    struct Project {
        std::string id;
        std::string filename;
        std::optional<std::string> group;
        std::map<std::string, Movie> incoming; // "main", "second"
        nlohmann::json recording;              // null until finished
        std::map<std::string, Take> takes;
    };

    std::filesystem::path dir(const std::string& project) const { return root_ / project; }
    std::filesystem::path partPath(const Upload& u) const;
    nlohmann::json toJson(const Project& p) const;
    void save(const Project& p) const;
    void load();
    std::string newId();

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::map<std::string, Project> projects_;
    struct Session {
        std::deque<nlohmann::json> reports; // oldest first
        std::size_t bytes = 0;              // of their compact text
    };
    std::map<std::string, Session> sessions_;
    std::mt19937_64 random_;
};

} // namespace standin
