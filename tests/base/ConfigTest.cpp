/*
 * Tests the command-line and link configuration: Args drops the first token as the program name
 * and gives an option's value as the token right after its first occurrence. Config built from
 * those Args keeps its defaults for any value that fails a check instead of reporting an error,
 * and Config::fromLink reads the same settings from the query of a vantrel-recorder link but
 * refuses the whole link for a wrong scheme or a bad port. arguments() writes a Config back as
 * options that parse to an equal Config.
 */
#include "base/Config.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel;

namespace {

// Args drops the first token, so a program path goes in front; without it the first option would
// be eaten as the program name.
Config read(QStringList options) {
    options.prepend(QStringLiteral("/usr/bin/VantrelRecorder"));
    return Config(Args(options));
}

// Folds an optional into one QString column, so the tables can compare absent and present values
// alike; "<absent>" cannot pass the session or into checks, so it never collides with a real
// value.
QString or_(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("<absent>");
}

} // namespace

// Seven tokens give a list of six because the program name is dropped. "--y" takes "--x" as its
// value even though it looks like an option, and "--z" as the last token has none. An empty list
// stays empty rather than failing on the missing program name.
TEST(Args, ValueIsTheTokenAfterTheFirstOccurrence) {
    Args a(QStringList{"prog", "--x", "1", "--y", "--x", "2", "--z"});
    EXPECT_EQ(a.list.size(), 6);
    EXPECT_TRUE(a.has("--y"));
    EXPECT_FALSE(a.has("--w"));
    EXPECT_EQ(a.value("--x"), QString("1"));
    EXPECT_EQ(a.value("--y"), QString("--x"));
    EXPECT_EQ(a.value("--z"), std::nullopt);
    EXPECT_TRUE(Args(QStringList{}).list.isEmpty());
}

TEST(Config, Defaults) {
    const Config c = read({});
    EXPECT_EQ(c.server.toString(), "http://127.0.0.1:4747");
    EXPECT_EQ(c.preset, "camera");
    EXPECT_FALSE(c.session || c.into || c.fill || c.auto_);
    EXPECT_FALSE(c.layer);
    EXPECT_FALSE(c.test);
    // Server, preset and dest are always written, even when they hold their defaults.
    EXPECT_EQ(c.arguments(), QStringList({"--server", "http://127.0.0.1:4747", "--preset", "camera",
                                          "--dest", "composition"}));
}

struct OptionCase {
    const char* what;
    QStringList options;
    QString session, preset, into;
    bool layer, test;
};

TEST(Config, OptionTable) {
    // Forty and forty-one characters bracket the session length limit.
    const QString forty(40, 'a'), fortyOne(41, 'a');
    const OptionCase cases[] = {
        {"40 chars accepted", {"--session", forty}, forty, "camera", "<absent>", false, false},
        {"41 chars refused",
         {"--session", fortyOne},
         "<absent>",
         "camera",
         "<absent>",
         false,
         false},
        {"dot refused", {"--session", "a.b"}, "<absent>", "camera", "<absent>", false, false},
        {"space refused", {"--session", "a b"}, "<absent>", "camera", "<absent>", false, false},
        {"line feed refused",
         {"--session", "ab\n"},
         "<absent>",
         "camera",
         "<absent>",
         false,
         false},
        {"empty refused", {"--session", ""}, "<absent>", "camera", "<absent>", false, false},
        {"last token", {"--session"}, "<absent>", "camera", "<absent>", false, false},
        {"option as value", {"--session", "--test"}, "--test", "camera", "<absent>", false, true},
        {"first wins",
         {"--session", "a", "--session", "b"},
         "a",
         "camera",
         "<absent>",
         false,
         false},
        {"preset case", {"--preset", "Screen"}, "<absent>", "camera", "<absent>", false, false},
        {"preset screen", {"--preset", "screen"}, "<absent>", "screen", "<absent>", false, false},
        {"preset audio", {"--preset", "audio"}, "<absent>", "audio", "<absent>", false, false},
        {"layer without into", {"--dest", "layer"}, "<absent>", "camera", "<absent>", false, false},
        {"layer bad into",
         {"--dest", "layer", "--into", "a/b"},
         "<absent>",
         "camera",
         "<absent>",
         false,
         false},
        {"layer", {"--dest", "layer", "--into", "p1"}, "<absent>", "camera", "p1", true, false},
        {"composition",
         {"--dest", "composition", "--into", "p1"},
         "<absent>",
         "camera",
         "p1",
         false,
         false},
    };
    // A refused value leaves the field at its default (session and into absent, preset "camera",
    // layer false). "option as value" shows both lookups at once: "--test" becomes the session and
    // also counts as the flag, because has() scans every token. Preset matching is case-sensitive,
    // and layer is true only with "--dest layer" and an into that passes its check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Config cfg = read(c.options);
        EXPECT_EQ(or_(cfg.session), c.session);
        EXPECT_EQ(cfg.preset, c.preset);
        EXPECT_EQ(or_(cfg.into), c.into);
        EXPECT_EQ(cfg.layer, c.layer);
        EXPECT_EQ(cfg.test, c.test);
    }
}

TEST(Config, AutoAndServer) {
    struct Case {
        QString text;
        std::optional<double> want;
    } cases[] = {{"30", 30},
                 {"0", 0},
                 {"-5", -5},
                 {"2.5", 2.5},
                 {"1e2", 100},
                 {"+3", 3},
                 {"+-3", std::nullopt},
                 {"inf", HUGE_VAL},
                 {"nan", std::nullopt},
                 {"-nan", std::nullopt},
                 {"+nan", std::nullopt},
                 {"nan(1)", std::nullopt},
                 {"abc", std::nullopt},
                 {"", std::nullopt},
                 {" 3", std::nullopt},
                 {"3 ", std::nullopt},
                 {"3x", std::nullopt}};
    // --auto accepts a leading plus, exponents and infinity, but refuses NaN in every spelling,
    // surrounding spaces and trailing text. For example "1e2" gives 100, while "+-3" and "3x" stay
    // absent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(read({"--auto", c.text}).auto_, c.want);
    }
    EXPECT_EQ(read({"--server", "http://127.0.0.1:5000"}).server.toString(),
              "http://127.0.0.1:5000");
    // An empty server, or one that does not parse as a URL, leaves the default in place.
    EXPECT_EQ(read({"--server", ""}).server.toString(), "http://127.0.0.1:4747");
    EXPECT_EQ(read({"--server", "http://exa mple.com"}).server.toString(), "http://127.0.0.1:4747");
}

TEST(Config, Links) {
    struct Case {
        const char* link;
        bool present;
        int port;
        QString session;
        bool test;
    } cases[] = {
        {"vantrel-recorder://open?session=ab12&port=5000&test=1", true, 5000, "ab12", true},
        {"vantrel-recorder://open?test=true", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?session=-ab", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?server=http://example.com:9", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?port=0", false, 0, "", false},
        {"vantrel-recorder://open?port=70000", false, 0, "", false},
        {"vantrel-recorder://open?port=-1", false, 0, "", false},
        {"vantrel-recorder://open?port=abc", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?port=", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?port", true, 4747, "<absent>", false},
        {"vantrel-recorder://open", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?port=+80", true, 80, "<absent>", false},
        {"vantrel-recorder://open?port=99999999999999999999999", false, 0, "", false},
        {"vantrel-recorder://open?port=-99999999999999999999999", false, 0, "", false},
        {"vantrel-recorder://open?port=18446744073709555059", false, 0, "", false},
        {"vantrel-recorder://open?port=0000000000000000000000080", true, 80, "<absent>", false},
        {"vantrel-recorder://open?port=80&port=0", true, 80, "<absent>", false},
        {"vantrel-recorder:?session=%61b", true, 4747, "ab", false},
        {"vantrel-recorder://open?session=a%2Bb", true, 4747, "<absent>", false},
        {"vantrel-recorder://open?session=a+b", true, 4747, "<absent>", false},
        {"vantrel-recorder://x/y?session=a_b-9&session=zz", true, 4747, "a_b-9", false},
        {"other://open?session=ab12&port=5000", false, 0, "", false},
        {"http://127.0.0.1/?session=ab12", false, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto cfg = Config::fromLink(QUrl(QString::fromUtf8(c.link)));
        // ASSERT stops the case before a missing Config is dereferenced.
        ASSERT_EQ(cfg.has_value(), c.present);
        if (!cfg) continue;
        EXPECT_EQ(cfg->server.toString(), QString("http://127.0.0.1:%1").arg(c.port));
        EXPECT_EQ(or_(cfg->session), c.session);
        EXPECT_EQ(cfg->test, c.test);
    }
}

TEST(Config, LinkValuesPassTheOptionChecks) {
    // Link values go through the same checks as options, and an unknown key like "x" is ignored.
    const auto cfg = Config::fromLink(
        QUrl("vantrel-recorder://open?preset=screen&dest=layer&into=p9&fill=f1&auto=2.5&x"));
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->preset, "screen");
    EXPECT_TRUE(cfg->layer);
    EXPECT_EQ(cfg->into, QString("p9"));
    EXPECT_EQ(cfg->fill, QString("f1"));
    EXPECT_EQ(cfg->auto_, 2.5);
    // A refused auto value does not refuse the link; it only leaves auto absent.
    EXPECT_EQ(Config::fromLink(QUrl("vantrel-recorder://open?auto=nan&test=1"))->auto_,
              std::nullopt);
}

TEST(Config, ArgumentsRoundTrip) {
    Config c;
    c.server = QUrl("http://127.0.0.1:5000");
    c.session = "s1";
    c.preset = "audio";
    c.into = "p1";
    c.layer = true;
    c.fill = "f1";
    c.test = true;
    // Each value must come back equal through arguments() and Config(Args), so the written auto
    // keeps enough digits for values as small as 1e-7 and as large as 1e300.
    for (double a : {30.0, 0.1, 1e-7, 1e300, -2.5, 123456789.125}) {
        c.auto_ = a;
        QStringList argv = c.arguments();
        argv.prepend("prog");
        EXPECT_EQ(Config(Args(argv)), c) << a;
    }
    c.auto_ = 30;
    // The --auto pair is the last one written, and a whole number keeps a ".0".
    EXPECT_EQ(c.arguments().mid(c.arguments().indexOf("--auto")), QStringList({"--auto", "30.0"}));
    // Dest follows server at 0–1 and preset at 2–3.
    EXPECT_EQ(c.arguments().mid(4, 2), QStringList({"--dest", "layer"}));
}
