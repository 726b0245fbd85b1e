#pragma once

#include <QString>

#include <optional>

class QSettings;

namespace vantrel {

// The device choices remembered between sessions, as one typed value over the settings
// keys "cam", "mic", "noMic", "noCamWithScreen" and "screen". A field that is empty was
// not stored (on load) or is left as stored (on save).
struct DeviceChoices {
    std::optional<QString> cam;    // camera id
    std::optional<QString> mic;    // microphone id
    std::optional<QString> screen; // display name
    std::optional<bool> noMic;
    std::optional<bool> noCamWithScreen;

    static DeviceChoices load(const QSettings& store);
    // Writes the fields that are given; the others keep what the store holds.
    void save(QSettings& store) const;
};

} // namespace vantrel
