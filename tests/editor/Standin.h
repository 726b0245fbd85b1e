#pragma once

#include "Http.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::test {

// A running vantrel-editor-standin on a free loopback port with its own store.
class Standin {
public:
    Standin();  // starts it and waits for its address
    ~Standin(); // stops it

    const QUrl& base() const { return base_; }
    QString store() const { return dir_.path(); }
    QUrl url(const QString& path) const { return base_.resolved(QUrl(path)); }
    bool running() const { return process_.state() == QProcess::Running; }

    // Forgets faults and the request list, and lets never-answered requests go.
    void reset();
    // Sets a fault: {"step": ..., "status": ..., "error"/"html"/"hang"/"body"/"times"}.
    void fail(const QJsonObject& fault);
    QJsonObject state();
    QJsonArray requests() { return state().value("requests").toArray(); }
    // Makes a project the way the editor would, for filling or layering into.
    QString makeProject(const QString& filename = QStringLiteral("Existing.mp4"));
    // Stops it and reports whether it ended by itself, cleanly.
    bool stop();

private:
    QTemporaryDir dir_;
    QProcess process_;
    QUrl base_;
};

// Tests that share one stand-in for their whole suite, forgetting faults between tests.
class WithStandin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standin_ = std::make_unique<Standin>(); }
    static void TearDownTestSuite() {
        EXPECT_TRUE(standin_->stop()) << "the stand-in did not end cleanly";
        standin_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(standin_->running());
        standin_->reset();
    }

    static inline std::unique_ptr<Standin> standin_;
};

} // namespace vantrel::test
