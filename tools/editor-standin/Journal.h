#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <deque>

namespace standin {

// Every call the stand-in received, in order of arrival: a list a test reads back through
// GET /state to see which calls went out (also those never answered), and one line on
// standard output when each is answered. Only the latest `kept` calls are listed, so a
// stand-in left running for a long session does not grow.
class Journal {
public:
    static constexpr std::size_t kept = 2000;

    // entry: method, path, query, contentType. Gives the id to finish it with.
    std::uint64_t open(const nlohmann::json& entry);
    // Adds status, bytes and, for JSON bodies, "json"; prints the line.
    void close(std::uint64_t id, const nlohmann::json& more);
    // Only the line on standard output (for GET /state and the /control calls).
    void print(const nlohmann::json& entry);
    void clear();
    nlohmann::json dump() const;

private:
    static void line(const nlohmann::json& entry);

    mutable std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, nlohmann::json>> entries_;
    std::uint64_t next_ = 0;
};

} // namespace standin
