#pragma once
// The tool writes nothing to standard error; the libraries it uses would.

namespace see {

// Drops the diagnostics of GLib/libvips and Leptonica at their source. Idempotent.
void silenceLibraries();

// Points standard error at /dev/null for the rest of the process, for whatever a library
// still prints on its own.
void closeStandardError();

} // namespace see
