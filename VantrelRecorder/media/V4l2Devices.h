#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vantrel {

// A camera as the video4linux device tree shows it.
struct V4l2Camera {
    QString id;   // /dev/v4l/by-id/… link, else /dev/v4l/by-path/…, else the node itself
    QString name; // the driver's card name
    QString node; // /dev/videoN
    bool operator==(const V4l2Camera&) const = default;
};

// Where the device tree lives.
struct V4l2Roots {
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
};

// Lists the cameras of the machine from sysfs and /dev. Both roots can be moved, so the
// listing can be tested against a tree made on disk.
class V4l2Devices {
public:
    enum class Probe { capture, other, unknown };
    using Prober = std::function<Probe(const QString& node)>;

    using Roots = V4l2Roots;

    explicit V4l2Devices(Roots roots = {}, Prober probe = queryCapabilities);

    // In the order of the node numbers. Metadata nodes and nodes that are not for capture
    // are left out; a node that cannot be asked is kept, so that a camera we may not use is
    // still seen (and refused by the access check) rather than silently missing.
    std::vector<V4l2Camera> list() const;
    std::optional<V4l2Camera> find(const QString& id) const;

    const Roots& roots() const { return roots_; }

    // Asks the driver whether the node captures video.
    static Probe queryCapabilities(const QString& node);

private:
    Roots roots_;
    Prober probe_;
};

} // namespace vantrel
