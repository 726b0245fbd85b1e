/*
 * Describes how a step is made to fail, keeps one such fault per step for all request threads, and
 * holds hung requests until they are let go. A Fault is built either from a JSON control body
 * (fromJson) or from a command-line spec (fromSpec), and both reject a status outside 100 to 599.
 * Faults maps a step name to its fault under a mutex: set replaces, take hands back a copy and
 * counts down a limited fault, clear empties the map, and dump reports it. Gate lets waiting
 * threads go when release advances a generation counter, or for good once close is called.
 */
#include "Fault.h"

#include <array>
#include <stdexcept>

namespace standin {

namespace {
// The only names isStep accepts; a step must match one of them exactly, case included.
constexpr std::array steps{"projects",      "record/main",    "record/second",
                           "record/finish", "record/discard", "takes/upload",
                           "takes/finish",  "takes/discard",  "sessions"};
}

bool isStep(const std::string& step) {
    for (const char* s : steps)
        if (step == s) return true;
    return false;
}

// Every key is optional and keeps the default when absent; "step" and any unknown key are not
// looked at here.
Fault Fault::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) throw std::invalid_argument("A fault is a JSON object.");
    Fault f;
    if (j.contains("status")) {
        if (!j["status"].is_number_integer())
            throw std::invalid_argument("\"status\" is a number.");
        f.status = j["status"].get<int>();
    }
    if (j.contains("error")) {
        if (!j["error"].is_string()) throw std::invalid_argument("\"error\" is a string.");
        f.error = j["error"].get<std::string>();
    }
    if (j.contains("html")) {
        if (!j["html"].is_boolean()) throw std::invalid_argument("\"html\" is true or false.");
        f.html = j["html"].get<bool>();
    }
    if (j.contains("hang")) {
        if (!j["hang"].is_boolean()) throw std::invalid_argument("\"hang\" is true or false.");
        f.hang = j["hang"].get<bool>();
    }
    // The body is taken as any JSON value, with no check of its type.
    if (j.contains("body")) f.body = j["body"];
    if (j.contains("times")) {
        if (!j["times"].is_number_integer() || j["times"].get<int>() < 0)
            throw std::invalid_argument("\"times\" is a count of 0 or more.");
        f.times = j["times"].get<int>();
    }
    // Checked after all keys are read, so a body without "status" is judged by the default 500,
    // which passes.
    if (f.status < 100 || f.status > 599)
        throw std::invalid_argument("\"status\" must be between 100 and 599.");
    return f;
}

// Traces: "404:some text" gives status 404 and error "some text"; "500:html" gives 500 with html
// set; "200:json={}" gives 200 with an empty object as body; plain "500" stops at the status.
Fault Fault::fromSpec(const std::string& spec) {
    Fault f;
    if (spec == "hang") {
        f.hang = true;
        return f;
    }
    const auto colon = spec.find(':');
    // With no colon, find gives npos and substr takes the whole spec as the status text.
    const std::string code = spec.substr(0, colon);
    try {
        std::size_t used = 0;
        f.status = std::stoi(code, &used);
        // std::stoi stops at the first character it cannot use, so "500x" would parse as 500;
        // comparing the used length rejects it, and every failure becomes one readable message.
        if (used != code.size()) throw std::invalid_argument(code);
    } catch (const std::exception&) {
        throw std::invalid_argument("A fault starts with a status or is \"hang\": " + spec);
    }
    if (f.status < 100 || f.status > 599)
        throw std::invalid_argument("A status must be between 100 and 599: " + spec);
    if (colon == std::string::npos) return f;
    const std::string rest = spec.substr(colon + 1);
    if (rest == "html") {
        f.html = true;
    } else if (rest.rfind("json=", 0) == 0) {
        auto body = nlohmann::json::parse(rest.substr(5), nullptr, false);
        if (body.is_discarded()) throw std::invalid_argument("Not JSON: " + rest.substr(5));
        f.body = body;
    } else {
        // Any other text is the error message, so "500:" leaves an error that is an empty string.
        f.error = rest;
    }
    return f;
}

void Faults::set(const std::string& step, const Fault& fault) {
    std::lock_guard lock(mutex_);
    // A second set for the same step replaces the first, including whatever count it had left.
    faults_[step] = fault;
}

std::optional<Fault> Faults::take(const std::string& step) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(step);
    if (it == faults_.end()) return std::nullopt;
    Fault f = it->second;
    // times 0 never counts down, so such a fault stays until clear. With times 3, the third take
    // brings it to 0 and erases it; the copy is made first, so the caller sees the count before
    // this request.
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return f;
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

nlohmann::json Faults::dump() const {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::json::object();
    for (const auto& [step, f] : faults_) {
        nlohmann::json j{
            {"status", f.status}, {"html", f.html}, {"hang", f.hang}, {"times", f.times}};
        if (f.error) j["error"] = *f.error;
        if (f.body) j["body"] = *f.body;
        out[step] = j;
    }
    return out;
}

// The generation is read on entry, so only a release after this call frees it; once closed, this
// and every later wait return at once.
void Gate::wait() {
    std::unique_lock lock(mutex_);
    const auto start = generation_;
    cv_.wait(lock, [&] { return closed_ || generation_ != start; });
}

// Notified after the lock is let go, so woken threads can take the mutex straight away.
void Gate::release() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    cv_.notify_all();
}

// closed_ is never set back, so a closed gate stops holding anyone.
void Gate::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

} // namespace standin
