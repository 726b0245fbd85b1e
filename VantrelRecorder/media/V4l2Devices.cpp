/*
 * Finds video capture cameras by reading the video4linux class folder under the sys root and the
 * nodes and v4l links under the dev root. list gathers videoN entries, drops metadata nodes,
 * absent nodes and nodes the prober calls other, and names each camera by its by-id link, its
 * by-path link or its node path; find searches that list.
 */
#include "V4l2Devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <map>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vantrel {

namespace {

QString firstLine(const QString& path) {
    QFile f(path);
    // An unreadable file gives an empty string; at most 4096 bytes of the first line are read,
    // then trimmed.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readLine(4096)).trimmed();
}

// Link name → node name ("video0") for the symlinks of one /dev/v4l folder.
std::map<QString, QString> linksIn(const QString& dir) {
    // Keyed by the target's file name, with the link's full path as value; entries come sorted by
    // name, so the alphabetically first link to a node is kept.
    std::map<QString, QString> nodeToLink;
    QDir d(dir);
    const auto entries =
        d.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (!e.isSymLink()) continue;
        const QString node = QFileInfo(e.symLinkTarget()).fileName();
        nodeToLink.try_emplace(node, e.absoluteFilePath()); // first by name wins
    }
    return nodeToLink;
}

} // namespace

V4l2Devices::V4l2Devices(Roots roots, Prober probe)
    : roots_(std::move(roots)), probe_(std::move(probe)) {}

std::vector<V4l2Camera> V4l2Devices::list() const {
    static const QRegularExpression videoN(QStringLiteral("^video(\\d+)$"));
    const QDir classDir(roots_.sys + QStringLiteral("/class/video4linux"));
    std::vector<std::pair<int, QString>> nodes;
    for (const QString& entry : classDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const auto m = videoN.match(entry);
        if (m.hasMatch()) nodes.emplace_back(m.captured(1).toInt(), entry);
    }
    // Pairs sort by the parsed number first, so video2 comes before video10.
    std::sort(nodes.begin(), nodes.end());

    const auto byId = linksIn(roots_.dev + QStringLiteral("/v4l/by-id"));
    const auto byPath = linksIn(roots_.dev + QStringLiteral("/v4l/by-path"));
    std::vector<V4l2Camera> out;
    for (const auto& [number, entry] : nodes) {
        const QString sys = classDir.filePath(entry);
        // Index 0 is the picture node of a device; higher ones carry metadata.
        const QString index = firstLine(sys + QStringLiteral("/index"));
        // A missing index file reads as empty, and such a node is kept.
        if (!index.isEmpty() && index != QStringLiteral("0")) continue;
        const QString node = roots_.dev + QLatin1Char('/') + entry;
        if (!QFileInfo::exists(node)) continue;
        if (probe_ && probe_(node) == Probe::other) continue;
        V4l2Camera cam;
        cam.node = node;
        cam.name = firstLine(sys + QStringLiteral("/name"));
        if (cam.name.isEmpty()) cam.name = entry;
        if (auto it = byId.find(entry); it != byId.end())
            cam.id = it->second;
        else if (auto it2 = byPath.find(entry); it2 != byPath.end())
            cam.id = it2->second;
        else
            cam.id = node;
        out.push_back(std::move(cam));
    }
    return out;
}

std::optional<V4l2Camera> V4l2Devices::find(const QString& id) const {
    // Each call lists the whole tree again, so an unplugged camera is no longer found.
    for (auto& cam : list())
        if (cam.id == id) return cam;
    return std::nullopt;
}

V4l2Devices::Probe V4l2Devices::queryCapabilities(const QString& node) {
    // Opened non-blocking and closed right after the one query, before its result is checked.
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Probe::unknown;
    v4l2_capability cap{};
    const int r = ioctl(fd, VIDIOC_QUERYCAP, &cap);
    ::close(fd);
    if (r < 0) return Probe::unknown;
    // When the driver reports device_caps, those describe this node rather than the whole device;
    // capture and streaming must both be set.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) ? Probe::capture
                                                                          : Probe::other;
}

} // namespace vantrel
