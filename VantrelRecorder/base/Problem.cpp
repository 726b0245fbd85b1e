#include "Problem.h"

namespace vantrel {

QString describeCurrent() {
    try {
        throw;
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("An unexpected error happened.");
    }
}

} // namespace vantrel
