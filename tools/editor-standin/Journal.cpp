#include "Journal.h"

#include <cstdio>

namespace standin {

std::uint64_t Journal::open(const nlohmann::json& entry) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(next_, entry);
    entries_.back().second["status"] = nullptr;
    while (entries_.size() > kept)
        entries_.pop_front();
    return next_++;
}

void Journal::close(std::uint64_t id, const nlohmann::json& more) {
    std::lock_guard lock(mutex_);
    for (auto& [key, entry] : entries_) {
        if (key != id) continue;
        entry.update(more);
        line(entry);
        return;
    }
    // Cleared while it ran: only the line.
    line(more);
}

void Journal::print(const nlohmann::json& entry) {
    std::lock_guard lock(mutex_);
    line(entry);
}

void Journal::line(const nlohmann::json& entry) {
    const std::string query = entry.value("query", std::string());
    const auto status = entry.value("status", nlohmann::json());
    std::printf("%s %s%s%s -> %d (%llu bytes in)\n", entry.value("method", std::string()).c_str(),
                entry.value("path", std::string()).c_str(), query.empty() ? "" : "?", query.c_str(),
                status.is_number_integer() ? status.get<int>() : 0,
                static_cast<unsigned long long>(entry.value("bytes", 0ull)));
    std::fflush(stdout);
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

nlohmann::json Journal::dump() const {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::json::array();
    for (const auto& [id, entry] : entries_)
        out.push_back(entry);
    return out;
}

} // namespace standin
