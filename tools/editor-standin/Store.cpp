#include "Store.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace standin {

namespace {

Reply fail(int status, const std::string& text) {
    return {status, json{{"error", text}}};
}

// Writes to a sibling .tmp file and renames it over the target, so a reader sees either the old
// file or the new one whole. Errors from making the folder or renaming are collected in ec and not
// returned.
void writeJson(const fs::path& path, const json& j) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2) << '\n';
    }
    fs::rename(tmp, path, ec);
}

// A name from the client used as a file name in the project folder: no folders, no
// dot entries; anything else falls back to the given default.
std::string fileName(const json& value, const std::string& fallback) {
    // For example, "talk.mov" is kept, while "a/b.mp4", "..", a non-string or a name longer than
    // 200 bytes all give the fallback.
    if (!value.is_string()) return fallback;
    const auto s = value.get<std::string>();
    if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
        s.find('\0') != std::string::npos || s.size() > 200)
        return fallback;
    return s;
}

bool isExt(const std::string& s) {
    // Letters and digits only, one to eight of them: "mp4" passes, but "tar.gz" fails on its dot.
    static const std::regex re("^[A-Za-z0-9]{1,8}$");
    return std::regex_match(s, re);
}

bool isSession(const std::string& s) {
    // Because the session id becomes a file name under sessions/, only letters, digits, '_' and
    // '-' are allowed, and at most 40 of them.
    static const std::regex re("^[A-Za-z0-9_-]{1,40}$");
    return std::regex_match(s, re);
}

} // namespace

bool shallow(std::string_view text, int most) {
    int depth = 0;
    bool quoted = false;
    // Counts only opening brackets outside strings. Inside a string, a backslash skips the next
    // byte, so an escaped quote does not end the string. With most = 1, "[[1]]" fails at its
    // second '['.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

namespace {

// A JSON file of the store; discarded when it cannot be read or nests too deep.
json readJson(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return json(json::value_t::discarded);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!shallow(text, jsonDepth)) return json(json::value_t::discarded);
    // With exceptions off, a syntax error also comes back as discarded, so callers test the type
    // rather than catch.
    return json::parse(text, nullptr, false);
}

} // namespace

// The generator is seeded once from random_device. The root folder is made before load() reads it.
Store::Store(fs::path root) : root_(std::move(root)), random_(std::random_device{}()) {
    fs::create_directories(root_);
    load();
}

// An id is "p" followed by nine characters drawn from 36. It is retried until it is free both in
// memory and on disk, so a folder that load() skipped is never reused.
std::string Store::newId() {
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        std::string id = "p";
        for (int i = 0; i < 9; ++i)
            id += chars[random_() % 36];
        if (!projects_.contains(id) && !fs::exists(dir(id))) return id;
    }
}

// The recording's movies go to incoming/<movie>.part and a take goes to takes/<take>.part.
// finishRecording, finishTake and discardTake rebuild these same paths by hand.
fs::path Store::partPath(const Upload& u) const {
    if (u.take.empty()) return dir(u.project) / "incoming" / (u.movie + ".part");
    return dir(u.project) / "takes" / (u.take + ".part");
}

// busy is not written out, so after a restart no movie appears to be in the middle of arriving. A
// missing group is written as null.
json Store::toJson(const Project& p) const {
    json j{{"id", p.id}, {"filename", p.filename}, {"recording", p.recording}};
    j["group"] = p.group ? json(*p.group) : json(nullptr);
    auto incoming = json::object();
    for (const auto& [name, m] : p.incoming)
        incoming[name] = {{"bytes", m.bytes}, {"pieces", m.pieces}};
    j["incoming"] = incoming;
    auto takes = json::object();
    for (const auto& [id, t] : p.takes) {
        takes[id] = {{"bytes", t.movie.bytes},
                     {"pieces", t.movie.pieces},
                     {"finished", t.finished},
                     {"asset", t.asset}};
    }
    j["takes"] = takes;
    return j;
}

void Store::save(const Project& p) const {
    writeJson(dir(p.id) / "project.json", toJson(p));
}

void Store::load() {
    std::error_code ec;
    // A folder is skipped when its project.json is unreadable, is not an object, lacks a string
    // id, or names an id other than the folder's own. The sessions folder is skipped this way too.
    // Missing fields fall back to defaults.
    for (const auto& entry : fs::directory_iterator(root_, ec)) {
        const auto j = readJson(entry.path() / "project.json");
        if (!j.is_object() || !j.value("id", json()).is_string()) continue;
        Project p;
        p.id = j["id"].get<std::string>();
        if (p.id != entry.path().filename().string()) continue;
        p.filename = j.value("filename", std::string());
        if (j.value("group", json()).is_string()) p.group = j["group"].get<std::string>();
        p.recording = j.value("recording", json());
        const json incoming = j.value("incoming", json::object());
        const json takes = j.value("takes", json::object());
        for (const auto& [name, m] : incoming.items())
            if (m.is_object()) p.incoming[name] = {m.value("bytes", 0ull), m.value("pieces", 0)};
        for (const auto& [id, t] : takes.items()) {
            if (!t.is_object()) continue;
            Take take;
            take.movie = {t.value("bytes", 0ull), t.value("pieces", 0)};
            take.finished = t.value("finished", false);
            take.asset = t.value("asset", json());
            p.takes[id] = take;
        }
        projects_[p.id] = std::move(p);
    }
    for (const auto& entry : fs::directory_iterator(root_ / "sessions", ec)) {
        const auto j = readJson(entry.path());
        if (!j.is_array()) continue;
        Session& s = sessions_[entry.path().stem().string()];
        for (const auto& report : j) {
            // The byte count is rebuilt from the compact text, the same measure that report() adds
            // and subtracts.
            s.bytes += report.dump().size();
            s.reports.push_back(report);
        }
    }
}

bool Store::hasProject(const std::string& project) const {
    std::lock_guard lock(mutex_);
    return projects_.contains(project);
}

Reply Store::makeProject(const json& body) {
    if (!body.is_object()) return fail(400, "The body must be a JSON object.");
    if (!body.contains("filename") || !body["filename"].is_string())
        return fail(400, "\"filename\" must be a string.");
    if (body.contains("group") && !body["group"].is_string())
        return fail(400, "\"group\" must be a string.");
    // The body is checked before locking. The project is saved to disk before it is added to the
    // map and answered.
    std::lock_guard lock(mutex_);
    Project p;
    p.id = newId();
    p.filename = body["filename"].get<std::string>();
    if (body.contains("group")) p.group = body["group"].get<std::string>();
    save(p);
    json answer{{"id", p.id}, {"filename", p.filename}};
    if (p.group) answer["group"] = *p.group;
    projects_[p.id] = std::move(p);
    return {200, answer};
}

std::variant<Reply, Upload> Store::begin(const std::string& project, const std::string& take,
                                         const std::string& movie, int seq) {
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    if (it == projects_.end()) return fail(404, "No such project: " + project);
    Project& p = it->second;
    if (!take.empty() && p.takes.contains(take) && p.takes[take].finished)
        return fail(409, "Take " + take + " is already finished.");
    // operator[] on the next line creates the movie when it is new. forget() erases it again on a
    // refusal, but only if it did not exist before.
    const bool known = take.empty() ? p.incoming.contains(movie) : p.takes.contains(take);
    Movie& m = take.empty() ? p.incoming[movie] : p.takes[take].movie;
    auto forget = [&] {
        if (known) return;
        if (take.empty())
            p.incoming.erase(movie);
        else
            p.takes.erase(take);
    };
    if (m.busy) return fail(409, "That movie is already being received.");
    // Piece 0 always starts the movie over and truncates its file. Any other piece must equal the
    // count already received and is appended. For example, after pieces 0 and 1 the count is 2, so
    // piece 2 is appended and piece 3 gets a 409 that expects 2.
    if (seq != 0 && seq != m.pieces) {
        // The text first: forget() may erase the movie m refers to.
        auto refusal = fail(409, "Piece " + std::to_string(seq) + " is out of order; expected " +
                                     std::to_string(m.pieces) + ".");
        forget();
        return refusal;
    }
    Upload u{project, take, movie, nullptr, {}, seq};
    u.part = partPath(u);
    std::error_code ec;
    fs::create_directories(u.part.parent_path(), ec);
    u.file = std::fopen(u.part.c_str(), seq == 0 ? "wb" : "ab");
    if (!u.file) {
        forget();
        return fail(500, "The stand-in cannot write " + u.part.string());
    }
    // busy stays set until end() clears it, which turns away a second upload of the same movie
    // while this one is being written.
    m.busy = true;
    return u;
}

Reply Store::end(Upload& u, bool complete, std::uint64_t bytes) {
    // The file is closed before the lock is taken, so a slow flush does not hold up other
    // requests.
    const bool written = std::fclose(u.file) == 0;
    u.file = nullptr;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    auto it = projects_.find(u.project);
    // The project can have been discarded while the body was being written. In that case only the
    // stray .part file is removed.
    if (it == projects_.end()) {
        fs::remove(u.part, ec);
        return fail(410, "The project went away while its movie arrived.");
    }
    Project& p = it->second;
    Movie& m = u.take.empty() ? p.incoming[u.movie] : p.takes[u.take].movie;
    m.busy = false;
    // Any failure drops the whole movie, earlier pieces included, so the client must start again
    // from piece 0.
    if (!complete || !written) {
        // A broken body leaves nothing half-received behind.
        fs::remove(u.part, ec);
        if (u.take.empty())
            p.incoming.erase(u.movie);
        else
            p.takes.erase(u.take);
        save(p);
        return fail(400, "The body ended before all its bytes arrived.");
    }
    // For example, piece 0 of 1000 bytes followed by piece 1 of 500 bytes gives 1500 bytes and 2
    // pieces.
    m.bytes = u.seq == 0 ? bytes : m.bytes + bytes;
    m.pieces = u.seq + 1;
    save(p);
    return {200, json{{"bytes", m.bytes}, {"pieces", m.pieces}}};
}

Reply Store::finishRecording(const std::string& project, const json& body) {
    if (!body.is_object()) return fail(400, "The body must be a JSON object.");
    // The body is fully checked before locking. "second" brings with it a required numeric offset
    // and a string secondName.
    if (body.value("main", json()) != "mp4") return fail(400, "\"main\" must be \"mp4\".");
    const bool hasSecond = body.contains("second");
    if (hasSecond) {
        if (body["second"] != "mp4") return fail(400, "\"second\" must be \"mp4\".");
        if (!body.value("offset", json()).is_number())
            return fail(400, "\"offset\" must be a number.");
        if (!body.value("secondName", json()).is_string())
            return fail(400, "\"secondName\" must be a string.");
    }
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    if (it == projects_.end()) return fail(404, "No such project: " + project);
    Project& p = it->second;
    auto arrived = [&](const std::string& name) {
        auto m = p.incoming.find(name);
        // A movie counts as arrived when it has at least one piece and no upload of it is in
        // progress.
        return m != p.incoming.end() && m->second.pieces > 0 && !m->second.busy;
    };
    if (!arrived("main")) return fail(409, "The main movie has not arrived.");
    if (hasSecond && !arrived("second")) return fail(409, "The screen movie has not arrived.");

    std::error_code ec;
    json recording{{"finish", body}};
    const auto mainName = fileName(json(p.filename), "main.mp4");
    fs::rename(dir(p.id) / "incoming" / "main.part", dir(p.id) / mainName, ec);
    recording["main"] = {{"file", mainName}, {"bytes", p.incoming["main"].bytes}};
    if (hasSecond) {
        auto secondName = fileName(body["secondName"], "second.mp4");
        // For example, a filename of "talk.mp4" with a secondName of "talk.mp4" gives
        // "second-talk.mp4", so the second rename cannot overwrite the main movie.
        if (secondName == mainName) secondName = "second-" + secondName;
        fs::rename(dir(p.id) / "incoming" / "second.part", dir(p.id) / secondName, ec);
        recording["second"] = {{"file", secondName}, {"bytes", p.incoming["second"].bytes}};
    }
    // Rename errors are ignored. Whatever is left in incoming/ is then deleted, and the request
    // body is kept under "finish".
    fs::remove_all(dir(p.id) / "incoming", ec);
    p.incoming.clear();
    p.recording = recording;
    save(p);
    return {200, json::object()};
}

Reply Store::discardRecording(const std::string& project, bool keep) {
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    if (it == projects_.end()) return fail(404, "No such project: " + project);
    std::error_code ec;
    // Without keep, the whole project folder goes, takes included, and the id drops out of the
    // map.
    if (!keep) {
        fs::remove_all(dir(project), ec);
        projects_.erase(it);
        return {200, json::object()};
    }
    Project& p = it->second;
    fs::remove_all(dir(p.id) / "incoming", ec);
    // With keep, the project stays; only the received or finished recording files are removed and
    // the recording is reset to null.
    for (const char* key : {"main", "second"})
        if (p.recording.is_object() && p.recording.contains(key))
            fs::remove(dir(p.id) / p.recording[key].value("file", std::string("-")), ec);
    p.incoming.clear();
    p.recording = nullptr;
    save(p);
    return {200, json::object()};
}

Reply Store::finishTake(const std::string& project, const std::string& take, const json& body) {
    if (!body.is_object()) return fail(400, "The body must be a JSON object.");
    // As with finishRecording, the body is validated before the lock is taken.
    if (!body.value("ext", json()).is_string() || !isExt(body["ext"].get<std::string>()))
        return fail(400, "\"ext\" must be a short file extension.");
    if (!body.value("name", json()).is_string()) return fail(400, "\"name\" must be a string.");
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    if (it == projects_.end()) return fail(404, "No such project: " + project);
    Project& p = it->second;
    auto t = p.takes.find(take);
    // A take needs at least one received piece, must not be mid-upload and must not already be
    // finished.
    if (t == p.takes.end() || t->second.movie.pieces == 0 || t->second.movie.busy)
        return fail(409, "Take " + take + " has not arrived.");
    if (t->second.finished) return fail(409, "Take " + take + " is already finished.");
    const auto ext = body["ext"].get<std::string>();
    const auto file = "takes/" + take + "." + ext;
    std::error_code ec;
    // The asset's "file" is relative to the project folder, which is the path discardTake later
    // deletes.
    fs::rename(dir(p.id) / "takes" / (take + ".part"), dir(p.id) / file, ec);
    t->second.finished = true;
    t->second.asset = {{"id", take}, {"project", p.id}, {"name", body["name"]},
                       {"ext", ext}, {"file", file},    {"bytes", t->second.movie.bytes}};
    save(p);
    return {200, t->second.asset};
}

Reply Store::discardTake(const std::string& project, const std::string& take) {
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    if (it == projects_.end()) return fail(404, "No such project: " + project);
    Project& p = it->second;
    auto t = p.takes.find(take);
    if (t == p.takes.end()) return fail(404, "No such take: " + take);
    std::error_code ec;
    // Both the unfinished .part file and, for a finished take, its renamed file are removed before
    // the take is forgotten.
    fs::remove(dir(p.id) / "takes" / (take + ".part"), ec);
    if (t->second.finished)
        fs::remove(dir(p.id) / t->second.asset.value("file", std::string("-")), ec);
    p.takes.erase(t);
    save(p);
    return {200, json::object()};
}

Reply Store::report(const std::string& session, const json& body) {
    static const std::vector<std::string> states{"open", "recording", "saving", "closed", "done"};
    if (!isSession(session)) return fail(400, "That is not a session identifier: " + session);
    if (!body.is_object()) return fail(400, "The body must be a JSON object.");
    const auto state = body.value("state", json());
    if (!state.is_string() ||
        std::find(states.begin(), states.end(), state.get<std::string>()) == states.end())
        return fail(400, "\"state\" must be one of open, recording, saving, closed, done.");
    if (body.contains("project") && !body["project"].is_string())
        return fail(400, "\"project\" must be a string.");
    if (body.contains("asset") && !body["asset"].is_object())
        return fail(400, "\"asset\" must be an object.");
    std::lock_guard lock(mutex_);
    Session& s = sessions_[session];
    s.bytes += body.dump().size();
    s.reports.push_back(body);
    // The newest is always kept, however large.
    while (s.reports.size() > 1 && (s.reports.size() > reportsKept || s.bytes > reportBytes)) {
        s.bytes -= s.reports.front().dump().size();
        s.reports.pop_front();
    }
    // The whole remaining list is rewritten on every report, so the file always matches memory.
    writeJson(root_ / "sessions" / (session + ".json"), json(s.reports));
    return {200, json::object()};
}

json Store::dump() const {
    // One snapshot is taken under the lock, with the root path, every project in its saved form
    // and every session's kept reports.
    std::lock_guard lock(mutex_);
    auto projects = json::object();
    for (const auto& [id, p] : projects_)
        projects[id] = toJson(p);
    auto sessions = json::object();
    for (const auto& [id, s] : sessions_)
        sessions[id] = s.reports;
    return {{"store", root_.string()}, {"projects", projects}, {"sessions", sessions}};
}

} // namespace standin
