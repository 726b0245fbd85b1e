#include "Routes.h"

#include "Text.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

using nlohmann::json;

namespace standin {

namespace {

// 1 << 20 is 1,048,576 bytes, the "1 MB" named in the refusal.
constexpr std::size_t jsonLimit = 1 << 20;

// One of the editor's calls, taken apart.
struct Route {
    std::string step;
    std::string project;
    std::string take;
    std::string session;
    bool stream = false; // body is a movie, not JSON
};

// Only the two movie-piece recording steps and takes/upload carry a movie body.
Route call(std::string step, std::string project = {}, std::string take = {}) {
    const bool stream = step == "record/main" || step == "record/second" || step == "takes/upload";
    return Route{std::move(step), std::move(project), std::move(take), {}, stream};
}

// "/api/projects" gives ["api", "projects"]; a trailing or doubled slash gives an empty part, and
// a path not starting with '/' gives no parts.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    if (path.empty() || path[0] != '/') return parts;
    for (;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Examples: /api/projects gives projects; /api/projects/p1/record/main gives record/main for p1;
// /api/projects/p1/takes/t1 gives takes/upload; /api/projects/p1/takes/t1/finish gives
// takes/finish; /api/recorder/sessions/s1 gives sessions.
std::optional<Route> route(const std::string& path) {
    const auto p = split(path);
    for (const auto& part : p)
        if (part.empty()) return std::nullopt;
    // With at least two parts, p[1] below is always in range.
    if (p.size() < 2 || p[0] != "api") return std::nullopt;
    if (p.size() == 4 && p[1] == "recorder" && p[2] == "sessions")
        return Route{"sessions", {}, {}, p[3], false};
    if (p[1] != "projects") return std::nullopt;
    if (p.size() == 2) return call("projects");
    if (p.size() == 5 && p[3] == "record" &&
        (p[4] == "main" || p[4] == "second" || p[4] == "finish" || p[4] == "discard"))
        return call("record/" + p[4], p[2]);
    if (p.size() == 5 && p[3] == "takes") return call("takes/upload", p[2], p[4]);
    if (p.size() == 6 && p[3] == "takes" && (p[5] == "finish" || p[5] == "discard"))
        return call("takes/" + p[5], p[2], p[4]);
    return std::nullopt;
}

// At most 64 characters, each a letter, a digit, '_' or '-'.
bool isTakeId(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// Exactly one seq, all decimal digits: "seq=1&seq=2", "seq=-1", "seq=3x" and an empty value are
// refused.
std::optional<int> seqOf(const httplib::Request& req) {
    if (!req.has_param("seq") || req.get_param_value_count("seq") != 1) return std::nullopt;
    const auto s = req.get_param_value("seq");
    int v = -1;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

// Compares only the media type before any ';', trailing spaces removed and letters lowered, so
// "Application/JSON; charset=utf-8" matches; type must be given in lowercase.
bool hasType(const httplib::Request& req, std::string_view type) {
    auto value = req.get_header_value("Content-Type");
    const auto semi = value.find(';');
    if (semi != std::string::npos) value.resize(semi);
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    if (value.size() != type.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != type[i]) return false;
    return true;
}

void answer(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    if (reply.page)
        res.set_content(*reply.page, "text/html");
    else
        res.set_content(dumped(reply.body), "application/json"); // errors may quote a path
}

Reply fail(int status, const std::string& text) {
    return {status, json{{"error", text}}};
}

// One POST, from its first byte to its answer.
class Exchange {
public:
    Exchange(Context& c, const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& reader)
        : c_(c), req_(req), res_(res), reader_(reader) {
        // The path arrives percent-decoded: any bytes at all.
        entry_ = {{"method", validText(req.method)},
                  {"path", validText(req.path)},
                  {"query", validText(query())},
                  {"contentType", validText(req.get_header_value("Content-Type"))}};
    }

    void run() {
        // Control calls are not opened in the journal, so /state never lists them and a reset does
        // not record itself.
        if (req_.path == "/control/fail" || req_.path == "/control/reset") {
            control();
            c_.journal.print(done());
            return;
        }
        // Opened before handling, so a call held by a hang fault already shows, with a null
        // status.
        const auto id = c_.journal.open(entry_);
        reply(handle());
        c_.journal.close(id, done());
    }

private:
    std::string query() const {
        const auto q = req_.target.find('?');
        return q == std::string::npos ? std::string() : req_.target.substr(q + 1);
    }

    json done() {
        entry_["status"] = res_.status;
        entry_["bytes"] = bytes_;
        return entry_;
    }

    void reply(const Reply& r) { answer(res_, r); }

    // Reads and throws away the rest of the body so its size is still counted.
    void drain() {
        reader_([&](const char*, std::size_t n) {
            bytes_ += n;
            return true;
        });
    }

    // The JSON body; absent (with the answer already chosen) when it is not usable.
    std::optional<json> readJson(Reply& refusal) {
        std::string text;
        bool tooBig = false;
        // Reading continues past the limit to count every byte, but only the first 1 MB is kept.
        reader_([&](const char* data, std::size_t n) {
            bytes_ += n;
            if (text.size() + n > jsonLimit)
                tooBig = true;
            else
                text.append(data, n);
            return true;
        });
        if (tooBig) {
            refusal = fail(413, "A JSON body is limited to 1 MB.");
            return std::nullopt;
        }
        // The depth check runs on the raw text before the parser sees it.
        if (!shallow(text, jsonDepth)) {
            refusal = fail(400, "The JSON body nests deeper than " + std::to_string(jsonDepth) +
                                    " levels.");
            return std::nullopt;
        }
        auto body = json::parse(text, nullptr, false);
        if (body.is_discarded()) {
            refusal = fail(400, "The body is not JSON.");
            return std::nullopt;
        }
        // The journal keeps what the recorder's calls carry; a larger body only by its size.
        if (text.size() <= 64 * 1024) entry_["json"] = body;
        return body;
    }

    // Order decides: hang, then html, then body, then error, then an empty object; with hang the
    // status is not used.
    Reply apply(const Fault& f, const std::string& step) {
        if (f.hang) {
            // Blocks this worker until a reset releases the gate or the gate is closed, then
            // answers 503.
            c_.gate.wait();
            return fail(503, "Let go without an answer.");
        }
        if (f.html) {
            Reply page(f.status);
            page.page = "<!DOCTYPE html>\n<html><head><title>" + std::to_string(f.status) +
                        "</title></head><body><h1>Something went wrong</h1><p>" + step +
                        "</p></body></html>\n";
            return page;
        }
        if (f.body) return {f.status, *f.body};
        if (f.error) return {f.status, json{{"error", *f.error}}};
        return {f.status, json::object()};
    }

    // Each refusal drains the body first, so bytes is complete and the connection is left at a
    // clean end of request.
    Reply handle() {
        const auto r = route(req_.path);
        if (!r) {
            drain();
            return fail(404, "Nothing here: " + req_.path);
        }
        const std::string_view type = r->stream ? "application/octet-stream" : "application/json";
        if (!hasType(req_, type)) {
            drain();
            return fail(415, r->step + " takes a body of type " + std::string(type) + ".");
        }
        if (!r->project.empty() && !c_.store.hasProject(r->project)) {
            drain();
            return fail(404, "No such project: " + r->project);
        }
        if (r->step.starts_with("takes/") && !isTakeId(r->take)) {
            drain();
            return fail(400, "That is not a take id: " + r->take);
        }
        if (r->stream) return receive(*r);

        Reply refusal;
        auto body = readJson(refusal);
        // The fault is taken after the body is read but before any JSON refusal, so a fault
        // answers even a body that is not JSON.
        if (auto f = c_.faults.take(r->step)) return apply(*f, r->step);
        if (!body) return refusal;
        if (r->step == "projects") return c_.store.makeProject(*body);
        if (r->step == "record/finish") return c_.store.finishRecording(r->project, *body);
        if (r->step == "record/discard") {
            // Only keep=1 counts; any other value or none means false.
            const bool keep = req_.has_param("keep") && req_.get_param_value("keep") == "1";
            return c_.store.discardRecording(r->project, keep);
        }
        if (r->step == "takes/finish") return c_.store.finishTake(r->project, r->take, *body);
        if (r->step == "takes/discard") return c_.store.discardTake(r->project, r->take);
        // The only step left here is sessions.
        return c_.store.report(r->session, *body);
    }

    Reply receive(const Route& r) {
        const auto seq = seqOf(req_);
        if (!seq) {
            drain();
            return fail(400, "A movie piece needs ?seq= with a number of 0 or more.");
        }
        if (auto f = c_.faults.take(r.step)) {
            drain();
            return apply(*f, r.step);
        }
        const bool take = r.step == "takes/upload";
        // For the recording steps the take is empty and the name is the part after "record/", main
        // or second.
        auto started = c_.store.begin(r.project, take ? r.take : std::string(),
                                      take ? r.take : r.step.substr(7), *seq);
        // begin gives either a refusal Reply or an Upload to write into.
        if (auto* refusal = std::get_if<Reply>(&started)) {
            drain();
            return *refusal;
        }
        auto& upload = std::get<Upload>(started);
        bool writable = true;
        // After a failed write nothing more is written, but the body is still read to the end and
        // counted.
        const bool complete = reader_([&](const char* data, std::size_t n) {
            bytes_ += n;
            if (writable && std::fwrite(data, 1, n, upload.file) != n) writable = false;
            return true;
        });
        if (!writable) {
            // On a write failure the upload is ended as incomplete and the answer is 507, whatever
            // end returns.
            c_.store.end(upload, false, bytes_);
            return fail(507, "The stand-in could not store the movie.");
        }
        return c_.store.end(upload, complete, bytes_);
    }

    void control() {
        Reply refusal;
        if (!hasType(req_, "application/json")) {
            drain();
            reply(fail(415, "Control calls take JSON."));
            return;
        }
        auto body = readJson(refusal);
        if (!body) {
            reply(refusal);
            return;
        }
        if (req_.path == "/control/reset") {
            c_.faults.clear();
            c_.journal.clear();
            // Releasing the gate lets every held request answer with 503.
            c_.gate.release();
            reply({200, json::object()});
            return;
        }
        // The body must be an object whose "step" is a string naming a known step.
        if (!body->is_object() || !body->value("step", json()).is_string() ||
            !isStep((*body)["step"].get<std::string>())) {
            reply(fail(400, "\"step\" must name a step, such as record/main."));
            return;
        }
        try {
            c_.faults.set((*body)["step"].get<std::string>(), Fault::fromJson(*body));
        } catch (const std::invalid_argument& e) {
            reply(fail(400, e.what()));
            return;
        }
        // The answer lists every fault now set, not just the new one.
        reply({200, c_.faults.dump()});
    }

    Context& c_;
    const httplib::Request& req_;
    httplib::Response& res_;
    const httplib::ContentReader& reader_;
    json entry_;
    std::uint64_t bytes_ = 0;
};

} // namespace

void install(httplib::Server& server, Context& c) {
    // Every path is matched; routing happens inside Exchange, so unknown paths are logged too.
    server.Post(
        ".*", [&c](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) { Exchange(c, req, res, reader).run(); });
    // GET calls are only printed, never added to the journal.
    server.Get(".*", [&c](const httplib::Request& req, httplib::Response& res) {
        json entry{{"method", req.method}, {"path", req.path}};
        if (req.path == "/state") {
            json state = c.store.dump();
            state["faults"] = c.faults.dump();
            state["requests"] = c.journal.dump();
            answer(res, {200, state});
        } else if (req.path == "/") {
            answer(res, {200, json{{"name", "vantrel-editor-standin"}}});
        } else if (route(req.path)) {
            res.set_header("Allow", "POST");
            answer(res, fail(405, "Use POST for " + req.path + "."));
        } else {
            answer(res, fail(404, "Nothing here: " + req.path));
        }
        entry["status"] = res.status;
        c.journal.print(entry);
    });
    auto refuse = [&c](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
        // The body is read to the end before answering.
        reader([](const char*, std::size_t) { return true; });
        if (route(req.path)) {
            res.set_header("Allow", "POST");
            answer(res, fail(405, "Use POST for " + req.path + "."));
        } else {
            answer(res, fail(404, "Nothing here: " + req.path));
        }
        c.journal.print({{"method", req.method}, {"path", req.path}, {"status", res.status}});
    };
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    // Only fills in answers that httplib made itself (bad request lines and the like).
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // Only an empty body is filled, so answers the handlers already wrote stay as they
            // are.
            if (res.body.empty())
                answer(res, fail(res.status, "The stand-in cannot serve this request."));
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            // The exception's message, when it has one, goes into the 500 answer.
            answer(res, fail(500, "The stand-in failed: " + what));
        });
}

} // namespace standin
