#include "Config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// 1 to 40 characters, each an ASCII letter, digit, underscore or hyphen. Checked by hand so
// that a trailing line feed can never slip through an end-of-line anchor.
bool isIdentifier(const QString& text) {
    if (text.isEmpty() || text.size() > 40) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<QString> identifier(const Args& args, const QString& option) {
    auto v = args.value(option);
    if (v && isIdentifier(*v)) return v;
    return std::nullopt;
}

std::optional<QUrl> parseUrl(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// A decimal integer: an optional sign followed by digits only; one too large for 64 bits
// reads as the largest of its sign (it is out of any range a caller checks). Absent when it
// is not such an integer.
std::optional<long long> parseInteger(const QString& text) {
    std::string s = text.toStdString();
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    constexpr unsigned long long largest = 9223372036854775807ULL;
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > largest)) n = largest;
    else if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return negative ? -static_cast<long long>(n) : static_cast<long long>(n);
}

QString shortestDouble(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return QString::fromStdString(s);
}

} // namespace

Config::Config(const Args& args) {
    // Without a usable --server the member's default stays.
    if (auto url = parseUrl(args.value(QStringLiteral("--server")).value_or(QString())))
        server = *url;

    session = identifier(args, QStringLiteral("--session"));

    const auto p = args.value(QStringLiteral("--preset"));
    if (p && (*p == u"camera" || *p == u"screen" || *p == u"audio")) preset = *p;

    into = identifier(args, QStringLiteral("--into"));
    fill = identifier(args, QStringLiteral("--fill"));
    layer = args.value(QStringLiteral("--dest")) == QStringLiteral("layer") && into.has_value();
    test = args.has(QStringLiteral("--test"));

    // Not-a-number is no number of seconds: it counts as not given.
    if (auto a = args.value(QStringLiteral("--auto")))
        if (auto n = parseNumber(*a); n && !std::isnan(*n)) auto_ = n;
}

std::optional<Config> Config::fromLink(const QUrl& link) {
    if (link.scheme() != u"vantrel-recorder") return std::nullopt;
    if (!link.isValid()) return std::nullopt;

    // Query items in their order. An item without "=" has no value, which is not the same
    // as an empty value; names and values are percent-decoded, "+" stays "+".
    struct Item {
        QString name;
        std::optional<QString> value;
    };
    std::vector<Item> items;
    if (link.hasQuery()) {
        for (const QByteArray& piece : link.query(QUrl::FullyEncoded).toUtf8().split('&')) {
            const qsizetype eq = piece.indexOf('=');
            Item item;
            item.name = QUrl::fromPercentEncoding(eq < 0 ? piece : piece.left(eq));
            if (eq >= 0) item.value = QUrl::fromPercentEncoding(piece.mid(eq + 1));
            items.push_back(std::move(item));
        }
    }

    static const QStringList passed = {QStringLiteral("session"), QStringLiteral("preset"),
                                       QStringLiteral("dest"),    QStringLiteral("into"),
                                       QStringLiteral("fill"),    QStringLiteral("auto")};
    QStringList tokens{QStringLiteral("link")};
    for (const Item& item : items) {
        if (!item.value || item.value->startsWith(u'-')) continue;
        if (passed.contains(item.name)) {
            tokens << (QStringLiteral("--") + item.name) << *item.value;
        } else if (item.name == u"test" && *item.value == u"1") {
            tokens << QStringLiteral("--test");
        }
    }

    Config config{Args(tokens)};

    long long number = 4747;
    auto port =
        std::find_if(items.begin(), items.end(), [](const Item& i) { return i.name == u"port"; });
    if (port != items.end() && port->value && !port->value->isEmpty()) {
        if (auto n = parseInteger(*port->value)) number = *n;
    }
    if (number < 1 || number > 65535) return std::nullopt;
    QUrl server(QStringLiteral("http://127.0.0.1:") + QString::number(number), QUrl::StrictMode);
    if (!server.isValid()) return std::nullopt;
    config.server = server;
    return config;
}

QStringList Config::arguments() const {
    QStringList out{QStringLiteral("--server"),
                    server.toString(QUrl::FullyEncoded),
                    QStringLiteral("--preset"),
                    preset,
                    QStringLiteral("--dest"),
                    layer ? QStringLiteral("layer") : QStringLiteral("composition")};
    if (session) out << QStringLiteral("--session") << *session;
    if (into) out << QStringLiteral("--into") << *into;
    if (fill) out << QStringLiteral("--fill") << *fill;
    if (test) out << QStringLiteral("--test");
    if (auto_) out << QStringLiteral("--auto") << shortestDouble(*auto_);
    return out;
}

} // namespace vantrel
