#include "serve.h"

#include "answer.h"
#include "json.h"
#include "request.h"

#include <exception>

namespace see {

void serve(std::FILE* in, std::FILE* out, Analyst& analyst) {
    RequestReader reader(in);
    Request request;
    while (reader.next(request)) {
        std::string line;
        try {
            line = answerLine(answer(request, analyst));
        } catch (const std::exception&) {
            line = kUnwritableLine; // no memory left to build the answer
        }
        line += '\n';
        // A reader that went away is no reason to stop: requests are still read to the end.
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fflush(out);
}

} // namespace see
