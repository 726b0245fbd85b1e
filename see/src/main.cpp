// vantrel-see: answers "text" and "face" requests about picture files, one JSON line per
// request line, until standard input ends.

#include "load.h"
#include "probe.h"
#include "quiet.h"
#include "serve.h"

#include <csignal>
#include <cstdio>

int main() {
    see::closeStandardError();
    // A reader that closed its end gets no more answers, but the requests are still read.
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    see::startImaging();
    see::Probe probe;
    see::serve(stdin, stdout, probe);
    return 0;
}
