// vantrel-see: answers "text" and "face" requests about picture files, one JSON line per
// request line, until standard input ends.

#include "load.h"
#include "probe.h"
#include "quiet.h"
#include "serve.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>

int main() {
    see::closeStandardError();
    // A reader that closed its end gets no more answers, but the requests are still read.
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // The buffers of one request (a picture, its thresholds, line cut-outs) are reused by
    // the next instead of going back to the system: fresh pages cost a fault each, which
    // on a virtual machine adds up to a tenth of a screenshot's time. Only pictures larger
    // than the threshold are mapped and returned, and a heap with more than the trim
    // threshold free at its top gives that back.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    see::startImaging();
    see::Probe probe;
    see::serve(stdin, stdout, probe);
    return 0;
}
