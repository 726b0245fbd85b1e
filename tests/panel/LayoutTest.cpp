// The panel against the recorder: status line, buttons per phase, slots, tooltips,
// messages and folding.

#include "Rig.h"

#include "panel/Colors.h"
#include "panel/PanelLayout.h"
#include "panel/PanelView.h"

#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <QDir>
#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

// The hint strings use the single ellipsis character, so an expected text written with three full
// stops would not match.
const QString ellipsis = QString(QChar(0x2026));
const QString dot = QString(QChar(0x00B7));

// One row of the hint table: a label for the trace, which of camera, microphone and screen are
// chosen, the phase, the elapsed seconds and the exact text expected.
struct HintCase {
    const char* what;
    bool cam, mic, screen;
    Phase phase;
    double elapsed;
    QString text;
};

// Checks the free hint function and the hint the layout carries, in the full panel and then in the
// bar.
TEST(PanelHint, FollowsPhaseAndChoice) {
    // Elapsed time drops its fraction rather than rounding: 3725.9 s is 1 h, 2 min and 5.9 s,
    // shown as 1:02:05, while 75 s is 1:15.
    const HintCase cases[] = {
        {"nothing chosen", false, false, false, Phase::setup, 0, "Choose what to record below"},
        {"screen only", false, false, true, Phase::setup, 0,
         "Press record: the outlined screen is recorded"},
        {"camera only", true, false, false, Phase::setup, 0, "Press record to start"},
        {"microphone only", false, true, false, Phase::setup, 0, "Press record to start"},
        {"camera and screen", true, false, true, Phase::setup, 0,
         "Press record: the outlined screen is recorded"},
        {"starting", true, true, false, Phase::starting, 0, "Getting ready" + ellipsis},
        {"recording", true, true, false, Phase::recording, 75, "1:15"},
        {"recording an hour", false, true, false, Phase::recording, 3725.9, "1:02:05"},
        {"paused", true, true, false, Phase::paused, 75, "Paused " + dot + " 1:15"},
        {"saving", true, true, false, Phase::saving, 75, "Saving" + ellipsis},
        {"failed", true, true, false, Phase::failed, 75, "Not saved yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each row, so no phase or choice carries over from the row before.
        Rig rig;
        rig.pose(c.cam, c.mic, c.screen, c.phase, c.elapsed);
        EXPECT_EQ(hint(rig.r()), c.text);
        const PanelLayout l = layOut(rig.r(), false);
        EXPECT_EQ(l.hint, c.text);
        // The tall layout comes with a chosen camera and nothing else; microphone or screen alone
        // keep the short one.
        EXPECT_EQ(l.form, c.cam ? PanelLayout::Form::tall : PanelLayout::Form::short_);
        // The pill fits its text whatever the layout.
        EXPECT_GE(l.pill.width(), l.hintRect.width() + 18 - 0.01);

        // In the bar the setup hints all shrink to one word, while every other phase keeps its
        // full text.
        rig.r().setMini(true);
        EXPECT_EQ(layOut(rig.r(), false).hint, c.phase == Phase::setup ? "Ready" : c.text);
    }
}

// The countdown number is drawn over the camera area only; elsewhere the line tells it.
TEST(PanelHint, CountdownCountsDownAndShowsItsNumberOnlyInTheTallLayout) {
    Rig rig;
    rig.pose(true, true, false);
    // One press in setup starts a countdown at 3 rather than recording at once.
    rig.r().press();
    ASSERT_EQ(rig.r().phase(), Phase::countdown);
    for (int n : {3, 2, 1}) {
        SCOPED_TRACE(n);
        const QString text = QStringLiteral("Starting in %1").arg(n) + ellipsis;
        EXPECT_EQ(hint(rig.r()), text);
        // The number itself sits on the layout only in the tall form; the hint repeats it in
        // words.
        PanelLayout l = layOut(rig.r(), false);
        EXPECT_EQ(l.countdown, std::optional<int64_t>(n));

        rig.r().setMini(true);
        l = layOut(rig.r(), false);
        EXPECT_EQ(l.hint, text);
        EXPECT_FALSE(l.countdown);
        // Back to the tall form so the next pass checks the number again after the gate moves on.
        rig.r().setMini(false);
        // No step after 1, so the loop never leaves the countdown.
        if (n > 1) rig.gate.step();
    }

    // Microphone alone gives the short layout, which never carries the countdown number, only the
    // words.
    Rig flat;
    flat.pose(false, true, false);
    flat.r().press();
    ASSERT_EQ(flat.r().phase(), Phase::countdown);
    const PanelLayout l = layOut(flat.r(), false);
    EXPECT_EQ(l.form, PanelLayout::Form::short_);
    EXPECT_FALSE(l.countdown);
    EXPECT_EQ(l.hint, "Starting in 3" + ellipsis);
}

// The controls expected in one phase: the pause symbol, the record button's face and which groups
// accept clicks.
struct PhaseRow {
    Phase phase;
    const char* pause; // symbol, or null when hidden
    Face record;
    bool recordEnabled;
    bool closeEnabled;
    bool choiceEnabled; // slots and destination
};

// Pause appears only while recording or paused, and its symbol says what a click will do; a failed
// take turns record into retry.
const PhaseRow phaseRows[] = {
    {Phase::setup, nullptr, Face::disc, true, true, true},
    {Phase::starting, nullptr, Face::disc, false, false, false},
    {Phase::countdown, nullptr, Face::disc, false, false, false},
    {Phase::recording, "pause.fill", Face::stop, true, true, false},
    {Phase::paused, "play.fill", Face::stop, true, true, false},
    {Phase::saving, nullptr, Face::disc, false, false, false},
    {Phase::failed, nullptr, Face::retry, true, true, false},
};

// The pause and record fields are the side lengths, in points, of those square buttons in that
// layout.
struct Form {
    const char* name;
    bool cam;
    bool mini;
    double pause, record;
};

const Form forms[] = {
    {"tall", true, false, 40, 60},
    {"short", false, false, 36, 48},
    {"bar", true, true, 32, 36},
};

// Every layout is tried with every phase, 3 × 7 = 21 panels.
TEST(PanelButtons, EveryPhaseInEveryLayout) {
    for (const Form& form : forms)
        for (const PhaseRow& row : phaseRows) {
            SCOPED_TRACE(std::string(form.name) + " phase " +
                         std::to_string(static_cast<int>(row.phase)));
            // Test mode and a project to record into, so the destination control exists and can be
            // checked.
            Rig rig(Rig::Options{.test = true, .into = QStringLiteral("project-1")});
            rig.pose(form.cam, true, true, row.phase, 12, form.mini);
            const PanelLayout l = layOut(rig.r(), false);

            const auto pause = l.find(Control::pause);
            // Presence must match the row exactly: a pause button in setup would fail here as
            // surely as a missing one while recording.
            ASSERT_EQ(pause.has_value(), row.pause != nullptr);
            if (pause) {
                EXPECT_EQ(pause->symbol, row.pause);
                EXPECT_EQ(pause->face, Face::pause);
                EXPECT_EQ(pause->rect.size(), QSizeF(form.pause, form.pause));
                EXPECT_TRUE(pause->enabled);
            }

            const auto record = l.find(Control::record);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->face, row.record);
            // Only the retry face carries a symbol; disc and stop are drawn with none.
            EXPECT_EQ(record->symbol, row.record == Face::retry ? "arrow.clockwise" : "");
            EXPECT_EQ(record->enabled, row.recordEnabled);
            // A disabled record button is drawn at 0.6 opacity, not hidden.
            EXPECT_DOUBLE_EQ(record->opacity, row.recordEnabled ? 1.0 : 0.6);
            EXPECT_EQ(record->rect.size(), QSizeF(form.record, form.record));

            // The bar has no cross, slots or destination, only an unfold button that works in
            // every phase; the full-panel checks below are skipped.
            if (form.mini) {
                EXPECT_FALSE(l.find(Control::close));
                EXPECT_FALSE(l.find(Control::camSlot));
                ASSERT_TRUE(l.find(Control::unfold));
                EXPECT_TRUE(l.find(Control::unfold)->enabled);
                continue;
            }
            ASSERT_TRUE(l.find(Control::close));
            // The fold button stays usable in every phase, unlike the cross, which follows the
            // row.
            EXPECT_EQ(l.find(Control::close)->enabled, row.closeEnabled);
            EXPECT_TRUE(l.find(Control::fold)->enabled);
            ASSERT_TRUE(l.find(Control::destination));
            EXPECT_EQ(l.find(Control::destination)->enabled, row.choiceEnabled);
            // Slots and destination are usable only in setup and dim to 0.6 otherwise.
            for (Control c : {Control::camSlot, Control::micSlot, Control::screenSlot}) {
                const auto slot = l.find(c);
                ASSERT_TRUE(slot);
                EXPECT_EQ(slot->enabled, row.choiceEnabled);
                EXPECT_DOUBLE_EQ(slot->opacity, row.choiceEnabled ? 1.0 : 0.6);
            }
        }
}

TEST(PanelButtons, Tooltips) {
    struct Tip {
        Phase phase;
        Control control;
        QString text;
    };
    // Record keeps the Stop and save tooltip from starting through saving, even where the button
    // is disabled; only setup and failed change it.
    const Tip tips[] = {
        {Phase::setup, Control::close, "Close"},
        {Phase::countdown, Control::close, "Close"},
        {Phase::recording, Control::close, "Throw this take away and close"},
        {Phase::paused, Control::close, "Throw this take away and close"},
        // A test take is in the test mode's folder.
        {Phase::failed, Control::close,
         "Close. The recording stays in " + QDir::tempPath() + "/vantrel-recorder-test."},
        {Phase::setup, Control::record, "Start recording"},
        {Phase::failed, Control::record, "Try saving again"},
        {Phase::starting, Control::record, "Stop and save"},
        {Phase::countdown, Control::record, "Stop and save"},
        {Phase::recording, Control::record, "Stop and save"},
        {Phase::paused, Control::record, "Stop and save"},
        {Phase::saving, Control::record, "Stop and save"},
        {Phase::recording, Control::pause, "Pause. Nothing is recorded until you resume."},
        {Phase::paused, Control::pause, "Carry on recording"},
        {Phase::setup, Control::fold, "Fold the recorder down to a small bar"},
        {Phase::setup, Control::destination, "Where this recording goes"},
        {Phase::setup, Control::camSlot, "Test picture"},
        {Phase::setup, Control::micSlot, "Test tone"},
        {Phase::setup, Control::screenSlot, "Studio Display"},
    };
    for (const Tip& t : tips) {
        SCOPED_TRACE(t.text.toStdString());
        // Every source chosen in test mode with a project, so all the controls in the table are
        // laid out.
        Rig rig(Rig::Options{.test = true, .into = QStringLiteral("p")});
        rig.pose(true, true, true, t.phase);
        const auto b = layOut(rig.r(), false).find(t.control);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->tooltip, t.text);
    }
    // Unfold exists only in the bar, so its tooltip needs a folded panel of its own.
    Rig rig;
    rig.pose(true, true, false, Phase::setup, 0, true);
    EXPECT_EQ(layOut(rig.r(), false).find(Control::unfold)->tooltip, "Show the whole recorder");
}

// Tooltips reach the user through hit testing: the cross at the top left, nothing on the
// bare card.
TEST(PanelButtons, HoverShowsTheTooltipOfWhatIsUnderThePointer) {
    Rig rig;
    rig.pose(true, true, false, Phase::recording, 3);
    PanelView view(rig.r());
    view.show();
    // A point on the camera area where no control lies.
    const QPoint bare(186, 150);
    // The help event goes straight to the view, and the tooltip text is read right after it.
    QHelpEvent off(QEvent::ToolTip, bare, view.mapToGlobal(bare));
    QCoreApplication::sendEvent(&view, &off);
    EXPECT_TRUE(QToolTip::text().isEmpty());

    // The cross at the top left, whose recording-phase tooltip warns that the take is thrown away.
    const QPoint cross(24, 24);
    QHelpEvent over(QEvent::ToolTip, cross, view.mapToGlobal(cross));
    QCoreApplication::sendEvent(&view, &over);
    EXPECT_EQ(QToolTip::text(), "Throw this take away and close");
}

TEST(PanelButtons, DestinationOnlyWithAProjectToRecordInto) {
    // Both destination choices are tried with and without a project.
    for (bool layer : {false, true}) {
        Rig plain;
        plain.pose(true, true, false);
        // Without a project the layer choice is refused and no destination control appears at all.
        if (layer) plain.r().chooseLayer(true); // refused without a project
        EXPECT_FALSE(layOut(plain.r(), false).find(Control::destination));

        Rig into(Rig::Options{.test = true, .into = QStringLiteral("p")});
        into.pose(false, true, true);
        into.r().chooseLayer(layer);
        const auto b = layOut(into.r(), false).find(Control::destination);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->label, layer ? "Layer" : "Script");
        EXPECT_EQ(b->symbol, "chevron.down");
        EXPECT_EQ(b->rect.height(), 32);
        // The destination button starts after a 32-point control with an 8-point gap on each side
        // of it.
        EXPECT_EQ(b->rect.left(), 8 + 32 + 8);
    }
}

// Expected label, symbol and dimming for each slot, in camera, microphone, screen order.
struct SlotCase {
    const char* what;
    std::function<void(Recorder&)> choose;
    QString names[3];
    QString symbols[3];
    bool dimmed[3];
};

TEST(PanelSlots, NamesSymbolsAndDimming) {
    // An empty id or no display dims a slot; a known id gives its device's name as label and
    // tooltip.
    const SlotCase cases[] = {
        {"nothing chosen",
         [](Recorder& r) {
             r.chooseCam({});
             r.chooseMic({});
             r.chooseScreen(std::nullopt);
         },
         {"No camera", "No microphone", "No screen"},
         {"video.slash.fill", "mic.slash.fill", "display"},
         {true, true, true}},
        {"everything chosen",
         [](Recorder& r) {
             r.chooseCam("cam1");
             r.chooseMic("mic1");
             r.chooseScreen(7);
         },
         {"Desk Camera", "Desk Mic", "Studio Display"},
         {"video.fill", "mic.fill", "display"},
         {false, false, false}},
        // hasCam looks at the id alone: the camera counts as chosen though it is unknown.
        {"unknown camera and display",
         [](Recorder& r) {
             // An id the rig does not know still counts as chosen for the camera, so it keeps
             // video.fill and stays undimmed while its label says No camera; display 99 behaves
             // the same way.
             r.chooseCam("ghost");
             r.chooseMic({});
             r.chooseScreen(99);
         },
         {"No camera", "No microphone", "No screen"},
         {"video.fill", "mic.slash.fill", "display"},
         {false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Not test mode and no project, so the slots start empty and only the chooser calls set
        // them.
        Rig rig(Rig::Options{.test = false, .into = {}});
        c.choose(rig.r());
        const PanelLayout l = layOut(rig.r(), false);
        const Control sources[] = {Control::camSlot, Control::micSlot, Control::screenSlot};
        for (int i = 0; i < 3; ++i) {
            const auto b = l.find(sources[i]);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->label, c.names[i]);
            EXPECT_EQ(b->tooltip, c.names[i]);
            EXPECT_EQ(b->symbol, c.symbols[i]);
            EXPECT_EQ(b->dimmed, c.dimmed[i]);
            // The three slots sit side by side, 124 points each, filling the 372-point card, 3 ×
            // 124 = 372.
            EXPECT_EQ(b->rect, QRectF(i * 124, l.slotRow.top(), 124, 67));
        }
        // The form follows hasCam, so the unknown camera also gives the tall layout.
        EXPECT_EQ(l.form, rig.r().hasCam() ? PanelLayout::Form::tall : PanelLayout::Form::short_);
    }
}

// A silent microphone for three seconds brings the warning.
void warn(Rig& rig) {
    rig.r().chooseMic("mic1");
    // The rig's level is what the recorder reads on each tick; at 0 every tick counts as silent.
    rig.level->store(0);
    // 91 ticks of silence are enough for the warning, as the assertion below requires.
    for (int i = 0; i < 91; ++i)
        rig.r().tick();
    ASSERT_FALSE(rig.r().warning().isEmpty());
}

TEST(PanelMessages, ErrorWinsOverWarningAndTheBarShowsNeither) {
    Rig rig(Rig::Options{.test = false, .into = {}});
    // No camera, so the message block sits in the short layout.
    rig.r().chooseCam({});
    warn(rig);
    PanelLayout l = layOut(rig.r(), false);
    ASSERT_TRUE(l.message);
    EXPECT_EQ(l.message->text, rig.r().warning());
    EXPECT_EQ(l.message->background, Color(0x5C4708));
    // A warning gets no Open Settings button; only an error with a settings pane does.
    EXPECT_FALSE(l.find(Control::openSettings));
    // The message block sits between the picture or wave area and the slot row, pushing the row
    // down.
    EXPECT_EQ(l.message->rect.top(), l.area.bottom());
    EXPECT_EQ(l.slotRow.top(), l.message->rect.bottom());
    EXPECT_EQ(l.message->textRect.left(), 12);
    // Text is inset 12 points on each side of the 372-point card, leaving 348.
    EXPECT_EQ(l.message->textRect.width(), 372 - 24);

    const QString error = "Something went wrong, and this sentence is long enough to wrap onto "
                          "a second line and then onto a third line of the message block.";
    // An error posed together with a settings pane key; the warning from before is still present.
    rig.r().pose(
        {false, true, false, Phase::setup, 0, false, error, QStringLiteral("Privacy_Microphone")});
    ASSERT_FALSE(rig.r().warning().isEmpty());
    l = layOut(rig.r(), false);
    ASSERT_TRUE(l.message);
    // Both messages are present here, and only the error is shown, with its own background.
    EXPECT_EQ(l.message->text, error);
    EXPECT_EQ(l.message->background, Color(0x5A1A1A));
    const auto settings = l.find(Control::openSettings);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->label, "Open Settings");
    EXPECT_EQ(settings->rect.right(), 372 - 12);
    EXPECT_EQ(settings->rect.top(), l.message->rect.top() + 8);
    // The text stops at least 10 points before the button; 0.01 allows for rounding in the layout.
    EXPECT_LE(l.message->textRect.right() + 10, settings->rect.left() + 0.01);
    // Wrapped: several lines, and the block grows with them.
    EXPECT_GT(l.message->textRect.height(), 30);
    // 8 points of padding above and below the wrapped text.
    EXPECT_EQ(l.message->rect.height(), l.message->textRect.height() + 16);

    PanelView view(rig.r());
    // The button hands its pane key to the rig, which records it.
    view.press(Control::openSettings);
    EXPECT_EQ(*rig.panes, QStringList{"Privacy_Microphone"});

    rig.r().setMini(true);
    l = layOut(rig.r(), false);
    // The bar shows no message block; the status dot changes colour and carries the warning as its
    // only tooltip, over the dot's own rectangle.
    EXPECT_FALSE(l.message);
    EXPECT_EQ(l.dotColor, Color(0xFFD60A));
    ASSERT_EQ(l.tips.size(), 1u);
    EXPECT_EQ(l.tips[0].text, rig.r().warning());
    EXPECT_EQ(l.tips[0].rect, l.dot);
}

TEST(PanelMessages, StatusDotWithoutWarning) {
    struct Row {
        Phase phase;
        QColor colour;
    };
    // With no warning the dot is dim white in setup and paused, red only while recording.
    for (const Row& row :
         {Row{Phase::setup, Color(0xFFFFFF, 0.35)}, Row{Phase::recording, Color(0xFF3B30)},
          Row{Phase::paused, Color(0xFFFFFF, 0.35)}}) {
        Rig rig;
        rig.pose(false, true, true, row.phase, 5, true);
        const PanelLayout l = layOut(rig.r(), false);
        EXPECT_EQ(l.dotColor, row.colour);
        EXPECT_TRUE(l.tips.empty());
        EXPECT_EQ(l.dot.size(), QSizeF(9, 9));
    }
}

TEST(PanelSize, LayoutsHaveTheirSizes) {
    Rig rig;
    rig.pose(true, true, false);
    PanelLayout l = layOut(rig.r(), false);
    // The tall card is 372 × 454 with a 387-point camera area; the 150-point meter is centred,
    // (372 − 150) / 2 = 111.
    EXPECT_EQ(l.size, QSizeF(372, 454));
    EXPECT_EQ(l.area, QRectF(0, 0, 372, 387));
    EXPECT_EQ(l.meter, QRectF(111, 370, 150, 5));
    EXPECT_TRUE(l.wave.isEmpty());

    // Without a camera the card shortens to 188 points, shows a 34-point wave and no meter.
    rig.pose(false, true, true);
    l = layOut(rig.r(), false);
    EXPECT_EQ(l.size, QSizeF(372, 188));
    EXPECT_EQ(l.wave.height(), 34);
    EXPECT_EQ(l.wave.left(), 14);
    EXPECT_TRUE(l.meter.isEmpty());

    rig.pose(false, true, true, Phase::recording, 5, true);
    l = layOut(rig.r(), false);
    EXPECT_EQ(l.size, QSizeF(312, 54));
    EXPECT_EQ(l.wave.height(), 22);
    // Dot, text, wave, pause, record and unfold, 10 apart, 12 from each side.
    EXPECT_EQ(l.hintRect.left(), 12 + 9 + 10);
    EXPECT_EQ(l.wave.left(), l.hintRect.right() + 10);
    EXPECT_EQ(l.find(Control::pause)->rect.left(), l.wave.right() + 10);
    EXPECT_EQ(l.find(Control::unfold)->rect.right(), 312 - 12);
}

TEST(PanelSize, FoldingNarrowsTheCardAndReportsEverySize) {
    Rig rig;
    rig.pose(true, true, false);
    std::vector<QSizeF> sizes;
    // The last argument is called with each new card size, once when the view is shown.
    PanelView view(rig.r(), nullptr, {}, [&](QSizeF s) { sizes.push_back(s); });
    view.show();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), QSizeF(372, 454));
    sizes.clear();

    // Each click looks the button up in the view's current arrangement, so positions are right
    // after the card changes form.
    const auto click = [&](Control c) {
        const auto b = view.arrangement().find(c);
        ASSERT_TRUE(b);
        QTest::mouseClick(&view, Qt::LeftButton, {}, b->rect.center().toPoint());
    };
    click(Control::fold);
    EXPECT_TRUE(rig.r().mini());
    // Folding reports exactly one size, and the view takes it.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.back(), QSizeF(312, 54));
    EXPECT_EQ(view.size(), QSize(312, 54));

    click(Control::unfold);
    EXPECT_FALSE(rig.r().mini());
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes.back(), QSizeF(372, 454));

    // Dropping the camera changes the card's form, which is reported as a new size.
    rig.r().chooseCam({});
    EXPECT_EQ(sizes.back(), QSizeF(372, 188));
    // Changes that keep the size report nothing.
    const size_t before = sizes.size();
    rig.r().chooseMic({});
    EXPECT_EQ(sizes.size(), before);
}

TEST(PanelClicks, ButtonsCallTheRecorderAndTheMenus) {
    Rig rig(Rig::Options{.test = true, .into = QStringLiteral("p")});
    rig.pose(true, true, true);
    QStringList menus;
    // The menu callback receives a key per clicked chooser: cam, mic, screen or dest.
    PanelView view(rig.r(), nullptr, [&](const QString& key) { menus << key; });
    view.show();
    const auto click = [&](Control c) {
        const auto b = view.arrangement().find(c);
        ASSERT_TRUE(b);
        QTest::mouseClick(&view, Qt::LeftButton, {}, b->rect.center().toPoint());
    };
    for (Control c :
         {Control::camSlot, Control::micSlot, Control::screenSlot, Control::destination})
        click(c);
    EXPECT_EQ(menus, (QStringList{"cam", "mic", "screen", "dest"}));

    // A press that ends off the button does nothing.
    const auto record = view.arrangement().find(Control::record);
    QTest::mousePress(&view, Qt::LeftButton, {}, record->rect.center().toPoint());
    // Released on the bare camera area, away from record, so the recorder stays in setup.
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(186, 150));
    EXPECT_EQ(rig.r().phase(), Phase::setup);

    click(Control::record);
    ASSERT_EQ(rig.r().phase(), Phase::countdown);
    // Disabled in the countdown: neither the cross nor the slots respond.
    click(Control::close);
    click(Control::camSlot);
    EXPECT_EQ(rig.r().phase(), Phase::countdown);
    EXPECT_TRUE(rig.r().error().isEmpty());
    // The disabled clicks opened no menus: still the four from above.
    EXPECT_EQ(menus.size(), 4);

    // Let the test feed deliver before the take starts.
    rig.gate.step();
    rig.gate.step();
    // The waits let queued work on the event loop run between the gate steps.
    QTest::qWait(400);
    rig.gate.step();
    QTest::qWait(50);
    ASSERT_EQ(rig.r().phase(), Phase::recording);
    click(Control::pause);
    EXPECT_EQ(rig.r().phase(), Phase::paused);
    click(Control::pause);
    EXPECT_EQ(rig.r().phase(), Phase::recording);
    // A first press of the cross while recording only sets an error asking for a second press.
    click(Control::close);
    EXPECT_TRUE(rig.r().error().startsWith("Press the cross again"));
}

} // namespace
} // namespace vantrel::test
