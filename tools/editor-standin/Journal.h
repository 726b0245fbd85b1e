#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <deque>

namespace standin {

// Every call the stand-in received, in order of arrival: a list a test reads back through
// GET /state to see which calls went out (also those never answered), and one line on
// standard output when each is answered. Only the latest calls are listed, at most `kept` of
// them and `keptBytes` of their JSON (the newest always), so a stand-in left running for a
// long session does not grow, whatever bodies it is sent.
class Journal {
public:
    static constexpr std::size_t kept = 2000;
    static constexpr std::size_t keptBytes = 8 << 20;

    // entry: method, path, query, contentType. Gives the id to finish it with.
    std::uint64_t open(const nlohmann::json& entry);
    // Adds status, bytes and, for JSON bodies, "json"; prints the line.
    void close(std::uint64_t id, const nlohmann::json& more);
    // Only the line on standard output (for GET /state and the /control calls).
    void print(const nlohmann::json& entry);
    void clear();
    nlohmann::json dump() const;

private:
    struct Entry {
        std::uint64_t id;
        nlohmann::json value;
        std::size_t bytes; // of value as JSON text
    };
    static void line(const nlohmann::json& entry);
    // Drops the oldest entries past the limits.
    void trim();

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t next_ = 0;
};

} // namespace standin
