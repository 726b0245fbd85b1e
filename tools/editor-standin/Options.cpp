/*
 * Turns the command-line arguments into Options and holds the usage text. --port, --store and
 * --fail each take the next argument as their value; --help or -h only sets a flag and parsing
 * goes on; anything else throws std::invalid_argument with a readable reason. --fail may repeat,
 * and its step-and-fault pairs are kept in the order given.
 */
#include "Options.h"

#include <stdexcept>

namespace standin {

// The steps listed here are the same names isStep accepts.
const char* const usage =
    R"(usage: vantrel-editor-standin [--port N] [--store DIR] [--fail STEP=FAULT]...

Stands in for the editor's local HTTP server on 127.0.0.1.
  --port N          port to listen on (default 4747; 0 picks a free one)
  --store DIR       where movies and state files go (default: a new temporary folder)
  --fail STEP=FAULT make a step fail until told otherwise; FAULT is one of
                    hang, STATUS, STATUS:html, STATUS:json=BODY, STATUS:error text
Steps: projects record/main record/second record/finish record/discard
       takes/upload takes/finish takes/discard sessions
The first line printed names the address and the store.
)";

Options Options::parse(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a != "--port" && a != "--store" && a != "--fail")
            throw std::invalid_argument("unknown option " + a);
        // The next argument is taken as the value whatever it is, even if it starts with dashes.
        if (i + 1 == args.size()) throw std::invalid_argument(a + " needs a value");
        const auto& v = args[++i];
        if (a == "--port") {
            std::size_t used = 0;
            int port = -1;
            try {
                // A failed stoi leaves used at 0 and port at -1, so the check below rejects it;
                // "80x" parses with used 2 against a length of 3 and is rejected too.
                port = std::stoi(v, &used);
            } catch (const std::exception&) {
            }
            if (used != v.size() || port < 0 || port > 65535)
                throw std::invalid_argument("--port takes 0 to 65535, not " + v);
            o.port = port;
        } else if (a == "--store") {
            if (v.empty()) throw std::invalid_argument("--store needs a folder");
            o.store = v;
        } else {
            // Split at the first '=', so the fault may contain '=' itself, as in
            // record/main=200:json={}.
            const auto eq = v.find('=');
            if (eq == std::string::npos || !isStep(v.substr(0, eq)))
                throw std::invalid_argument("--fail takes STEP=FAULT with a known step, not " + v);
            // fromSpec throws its own invalid_argument for a bad fault, which the caller sees like
            // any other parse error.
            o.faults.emplace_back(v.substr(0, eq), Fault::fromSpec(v.substr(eq + 1)));
        }
    }
    return o;
}

} // namespace standin
