#pragma once
// How many threads an analysis may run on.

namespace see {

// The cores this process may run on, at most VANTREL_SEE_THREADS when that is set, and
// between 1 and `most`.
int coresToUse(int most);

} // namespace see
