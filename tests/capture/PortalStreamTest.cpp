// Which stream of the portal's Start answer is recorded, and what it says of the monitor.

#include "media/PortalScreen.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

namespace vantrel {
namespace {

// One entry of `streams` as plainDBus gives it: (node, {properties}).
QVariant stream(QVariant node, QVariantMap props = {}) {
    // Builds the two-element list (node, properties) that chosenStream reads for each entry; the
    // node is any variant so that cases can give it a wrong type.
    return QVariantList{std::move(node), props};
}

// A pair of numbers in the form position and size take, for example ii(1920, 0).
QVariant ii(QVariant a, QVariant b) {
    return QVariantList{std::move(a), std::move(b)};
}

TEST(PortalStream, TheLastWellFormedStreamAndItsMonitor) {
    // An absent node means no stream is chosen; each monitor field is expected only when the
    // chosen entry holds it well formed, and each is judged on its own.
    struct Case {
        const char* what;
        QVariant streams;
        std::optional<uint32_t> node; // none: no stream to record
        std::optional<QPoint> position = {};
        std::optional<QSize> size = {};
        std::optional<uint> sourceType = {};
    };
    // Properties of a monitor to the right of a 1920-wide one, reused by several cases so they can
    // tell which entry's values came through.
    const QVariantMap second{{"position", ii(1920, 0)}, {"size", ii(1280, 720)},
                             {"source_type", 1u}};
    // The cases show that the last entry that parses is chosen, that a malformed property is
    // dropped without losing its stream, and that a node must be an unsigned number that fits 32
    // bits.
    const Case cases[] = {
        {"one stream with its place", QVariantList{stream(44u, second)}, 44u, QPoint(1920, 0),
         QSize(1280, 720), 1u},
        {"several: the last",
         QVariantList{stream(40u, {{"position", ii(0, 0)}, {"size", ii(1920, 1080)}}),
                      stream(41u, second)},
         41u, QPoint(1920, 0), QSize(1280, 720), 1u},
        {"the last has no place: none, not the earlier one's",
         QVariantList{stream(40u, second), stream(41u, {{"size", ii(800, 600)}})}, 41u,
         std::nullopt, QSize(800, 600)},
        {"no properties at all", QVariantList{stream(7u)}, 7u},
        {"a monitor left of and above the origin", QVariantList{stream(7u, {{"position", ii(-1280, -200)}})},
         7u, QPoint(-1280, -200)},
        {"no streams", QVariantList{}, std::nullopt},
        {"streams missing", QVariant(), std::nullopt},
        {"streams of the wrong type", QVariant(QStringLiteral("44")), std::nullopt},
        {"a broken last entry: the one before",
         QVariantList{stream(41u, second), QVariantList{42u}}, 41u, QPoint(1920, 0),
         QSize(1280, 720), 1u},
        {"node as text", QVariantList{stream(QStringLiteral("9"), second)}, std::nullopt},
        {"node negative", QVariantList{stream(-1, second)}, std::nullopt},
        {"node past 32 bits", QVariantList{stream(qulonglong(1) << 40, second)}, std::nullopt},
        {"properties not a dictionary", QVariantList{QVariantList{5u, QVariantList{1, 2}}},
         std::nullopt},
        {"position with three numbers", QVariantList{stream(5u, {{"position", QVariantList{1, 2, 3}}})},
         5u},
        {"position as text", QVariantList{stream(5u, {{"position", QStringLiteral("0,0")}})}, 5u},
        {"position of doubles", QVariantList{stream(5u, {{"position", ii(1.5, 2.0)}})}, 5u},
        {"position past int", QVariantList{stream(5u, {{"position", ii(qlonglong(1) << 33, 0)}})},
         5u},
        {"size empty", QVariantList{stream(5u, {{"position", ii(0, 0)}, {"size", ii(0, 720)}})},
         5u, QPoint(0, 0)},
        {"size negative", QVariantList{stream(5u, {{"size", ii(1280, -720)}})}, 5u},
        {"source type as text", QVariantList{stream(5u, {{"source_type", QStringLiteral("1")}})},
         5u},
        {"source type negative", QVariantList{stream(5u, {{"source_type", -2}})}, 5u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PortalStream> got = chosenStream(c.streams);
        // On a mismatch in presence the ASSERT ends the whole test at this case, since the field
        // checks below only make sense on a chosen stream.
        ASSERT_EQ(got.has_value(), c.node.has_value());
        if (!got) continue;
        EXPECT_EQ(got->node, *c.node);
        // These compare optionals, so an expected nullopt needs the property to be absent or
        // rejected, as with a size of 0x720 or a negative height.
        EXPECT_EQ(got->position, c.position);
        EXPECT_EQ(got->size, c.size);
        EXPECT_EQ(got->sourceType, c.sourceType);
    }
}

} // namespace
} // namespace vantrel
