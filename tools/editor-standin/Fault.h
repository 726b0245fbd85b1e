#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace standin {

// How one step is made to fail. A fault answers instead of the real handling, so a failing
// step never changes what the stand-in holds.
struct Fault {
    int status = 500;
    std::optional<std::string> error;   // JSON {"error": ...} when given
    bool html = false;                  // an HTML page instead of JSON
    bool hang = false;                  // never answer (until reset or shutdown)
    std::optional<nlohmann::json> body; // this exact JSON body
    int times = 0;                      // how many requests it hits; 0 means until cleared

    // Throws std::invalid_argument with a readable reason.
    static Fault fromJson(const nlohmann::json& j);
    // "hang", "500", "500:html", "404:some text", "200:json={}".
    static Fault fromSpec(const std::string& spec);
};

// The step names a fault can be set for.
bool isStep(const std::string& step);

// Faults by step, shared by every request thread.
class Faults {
public:
    void set(const std::string& step, const Fault& fault);
    // The fault for this request, if any; counts it against `times`.
    std::optional<Fault> take(const std::string& step);
    void clear();
    nlohmann::json dump() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Fault> faults_;
};

// Holds requests that must never be answered until the test lets them go or the
// stand-in shuts down, so their worker threads come back.
class Gate {
public:
    void wait();
    void release();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t generation_ = 0;
    bool closed_ = false;
};

} // namespace standin
