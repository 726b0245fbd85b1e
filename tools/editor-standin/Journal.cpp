/*
 * Keeps a bounded, mutex-guarded list of the requests received as JSON entries, and prints one
 * line for each answered request. open stores an entry with a null status and returns its id;
 * close merges the answer's fields into that entry, re-measures it and prints its line; trim then
 * drops the oldest entries past the count and byte limits. Ids come from a counter that clear does
 * not reset, so they keep rising across resets.
 */
#include "Journal.h"

#include "Text.h"

#include <cstdio>

namespace standin {

std::uint64_t Journal::open(const nlohmann::json& entry) {
    std::lock_guard lock(mutex_);
    // A null status marks a call not answered yet, such as one held by a hang fault.
    Entry e{next_, entry, 0};
    e.value["status"] = nullptr;
    // Each entry remembers its own size so trimming and re-measuring can adjust the running total
    // without serialising the whole list.
    e.bytes = dumped(e.value).size();
    bytes_ += e.bytes;
    entries_.push_back(std::move(e));
    trim();
    // Returns the id before the counter advances: the first call gets 0.
    return next_++;
}

void Journal::close(std::uint64_t id, const nlohmann::json& more) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.id != id) continue;
        // update overwrites the keys present in more, so status and bytes replace the
        // placeholders.
        e.value.update(more);
        bytes_ -= e.bytes;
        e.bytes = dumped(e.value).size();
        bytes_ += e.bytes;
        line(e.value);
        trim();
        return;
    }
    // Cleared while it ran, or dropped: only the line.
    line(more);
}

void Journal::trim() {
    // The size check above 1 keeps the newest entry even when it alone is larger than keptBytes.
    while (entries_.size() > 1 && (entries_.size() > kept || bytes_ > keptBytes)) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
}

void Journal::print(const nlohmann::json& entry) {
    std::lock_guard lock(mutex_);
    line(entry);
}

void Journal::line(const nlohmann::json& entry) {
    // Missing keys print as empty text, a status that is not an integer as 0, and missing bytes as
    // 0.
    const std::string query = entry.value("query", std::string());
    const auto status = entry.value("status", nlohmann::json());
    std::printf("%s %s%s%s -> %d (%llu bytes in)\n", entry.value("method", std::string()).c_str(),
                entry.value("path", std::string()).c_str(), query.empty() ? "" : "?", query.c_str(),
                status.is_number_integer() ? status.get<int>() : 0,
                static_cast<unsigned long long>(entry.value("bytes", 0ull)));
    // Flushed at once so a reader on a pipe sees each line as soon as it is answered.
    std::fflush(stdout);
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

nlohmann::json Journal::dump() const {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::json::array();
    for (const auto& e : entries_)
        out.push_back(e.value);
    return out;
}

} // namespace standin
