/*
 * Silences library diagnostics. GLib messages, both the classic and the structured kind, go to
 * handlers that drop them, and Leptonica's message severity is set to none. Separately, standard
 * error can be pointed at /dev/null.
 */
#include "quiet.h"

#include <glib.h>
#include <leptonica/allheaders.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace see {
namespace {

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

GLogWriterOutput dropStructured(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void silenceLibraries() {
    // call_once does the setup once, however many threads call this and however often.
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_default_handler(dropMessage, nullptr);
        for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GModule", "GLib-GIO"})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK), dropMessage, nullptr);
        g_log_set_writer_func(dropStructured, nullptr, nullptr);
        setMsgSeverity(L_SEVERITY_NONE);
    });
}

void closeStandardError() {
    // O_CLOEXEC keeps the spare descriptor out of child processes; after dup2 it is closed anyway.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // When /dev/null cannot be opened, standard error is left as it is.
    if (null < 0) return;
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

} // namespace see
