#pragma once

#include "Fault.h"
#include "Journal.h"
#include "Store.h"

#include <httplib.h>

namespace standin {

// What the request handlers share.
struct Context {
    Store& store;
    Faults& faults;
    Gate& gate;
    Journal& journal;
};

// Answers every method on every path: the editor's calls under /api, GET /state and the
// /control calls; anything else is a JSON 404 or 405.
void install(httplib::Server& server, Context& context);

} // namespace standin
