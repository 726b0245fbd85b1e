#pragma once

#include <QString>
#include <cstdint>

namespace vantrel {

// The name of a take folder: the stamp, a space, and the last five digits of the seconds
// since 1970 (unpadded), so two takes in one minute still get different folders.
QString takeFolderName(const QString& stamp, int64_t secondsSince1970);

// Where take folders go: "vantrel-recorder-test" in the temporary folder in the test mode,
// else "Vantrel Recordings" in the user's Movies folder.
QString takeBaseFolder(bool test);

// Where the takes are kept, by the names the user sees in the file manager: the videos
// folder's own name (Videos, or its translation) and "Vantrel Recordings"; in the test mode
// the path of its folder under the temporary folder.
QString recordingsPlace(bool test = false);

} // namespace vantrel
