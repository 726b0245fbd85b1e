/*
 * Reads and writes the remembered device choices as optional values over fixed QSettings keys.
 * load() leaves a field empty when its key is absent, and save() writes only the fields that hold
 * a value, so a caller can update one choice and leave the rest as stored.
 */
#include "DeviceChoices.h"

#include <QSettings>

namespace vantrel {

namespace {

const QString camKey = QStringLiteral("cam");
const QString micKey = QStringLiteral("mic");
const QString screenKey = QStringLiteral("screen");
const QString noMicKey = QStringLiteral("noMic");
const QString noCamWithScreenKey = QStringLiteral("noCamWithScreen");

template <class T> std::optional<T> read(const QSettings& store, const QString& key) {
    const QVariant v = store.value(key);
    // An absent key gives an invalid QVariant, which becomes nullopt rather than a default value
    // such as an empty string or false.
    if (!v.isValid()) return std::nullopt;
    return v.value<T>();
}

template <class T> void write(QSettings& store, const QString& key, const std::optional<T>& v) {
    // An empty optional never removes a key; only given values overwrite.
    if (v) store.setValue(key, *v);
}

} // namespace

DeviceChoices DeviceChoices::load(const QSettings& store) {
    DeviceChoices c;
    c.cam = read<QString>(store, camKey);
    c.mic = read<QString>(store, micKey);
    c.screen = read<QString>(store, screenKey);
    c.noMic = read<bool>(store, noMicKey);
    c.noCamWithScreen = read<bool>(store, noCamWithScreenKey);
    return c;
}

void DeviceChoices::save(QSettings& store) const {
    write(store, camKey, cam);
    write(store, micKey, mic);
    write(store, screenKey, screen);
    write(store, noMicKey, noMic);
    write(store, noCamWithScreenKey, noCamWithScreen);
}

} // namespace vantrel
