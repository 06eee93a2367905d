// The window driven by keys alone: page shortcuts from anywhere, the tab bar's focus, a visible
// focus on every tab stop, and every control of every page reached, changed and saved.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSlider>
#include <QTabBar>
#include <algorithm>
#include <map>
#include <set>

#include "core/pagetables.h"
#include "core/presetbank.h"
#include "core/presetrecord.h"
#include "dfbc.h"
#include "ineqdlg.h"
#include "uitest.h"

namespace {

class KeyboardTest : public WindowTest {
  protected:
    CVelmoraDlg& OpenActive() {
        CVelmoraDlg& w = Open();
        w.activateWindow();
        FocusAsTheCompositorWould(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // The control that has the focus; an editable list's field stands for its list.
    static QWidget* Focused() {
        QWidget* f = QApplication::focusWidget();
        if (f && qobject_cast<QComboBox*>(f->parentWidget())) return f->parentWidget();
        return f;
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        Settle(5);
    }

    QTabBar* Bar() const { return window->GetTabControl(1000)->Bar(); }

    // The tab stops of the window in the order Tab visits them, from the focus round to it.
    std::vector<QWidget*> TabRound() {
        std::vector<QWidget*> stops;
        QWidget* first = Focused();
        for (int i = 0; i < 300; ++i) {
            Key(Qt::Key_Tab);
            QWidget* now = Focused();
            if (now == first || !now) break;
            stops.push_back(now);
        }
        if (first) stops.insert(stops.begin(), first);
        return stops;
    }

    // A page's controls that a user can reach: enabled, shown and tab stops, in template order.
    static std::vector<QWidget*> Reachable(QWidget* page) {
        std::vector<QWidget*> out;
        for (QObject* o : page->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                out.push_back(w);
        }
        return out;
    }

    void FocusByTab(QWidget* target) {
        for (int i = 0; i < 300 && Focused() != target; ++i) Key(Qt::Key_Tab);
        ASSERT_EQ(Focused(), target);
    }
};

TEST_F(KeyboardTest, PageShortcutsWorkFromAnywhereAndWrapRound) {
    CVelmoraDlg& w = OpenActive();
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int page;  // selected afterwards
    };
    const Step steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_PageDown, Qt::ControlModifier, 2},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
        {Qt::Key_PageUp, Qt::ControlModifier, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, 6},    // round the front
        {Qt::Key_PageDown, Qt::ControlModifier, 0},  // and round the end
    };
    // From a preset button, from the tab bar and from a slider of the shown page.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        Bar()->setCurrentIndex(0);
        Settle();
        QWidget* from = start == 0   ? w.GetDlgItem(1026)
                        : start == 1 ? static_cast<QWidget*>(Bar())
                                     : w.Page(0)->GetDlgItem(1037);
        from->setFocus(Qt::TabFocusReason);
        for (const Step& s : steps) {
            Key(s.key, s.modifiers);
            EXPECT_EQ(Bar()->currentIndex(), s.page) << "key " << s.key;
            EXPECT_TRUE(w.Page(s.page)->isVisible());
            // The focus never stays behind on a page that went away.
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_TRUE(QApplication::focusWidget()->isVisible());
        }
    }
}

TEST_F(KeyboardTest, ShiftF10OpensTheWindowMenuAndCtrlSAsksBeforeSaving) {
    CVelmoraDlg& w = OpenActive();
    // From a button, the tab bar, a slider and a check box: none has a menu of its own.
    for (QWidget* from : {w.GetDlgItem(1026), static_cast<QWidget*>(Bar()),
                          w.Page(0)->GetDlgItem(1037), w.Page(0)->GetDlgItem(1107)}) {
        SCOPED_TRACE(from->metaObject()->className());
        from->setFocus(Qt::TabFocusReason);
        Settle();
        ASSERT_EQ(QApplication::focusWidget(), from);
        Key(Qt::Key_F10, Qt::ShiftModifier);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu";
        EXPECT_EQ(menu->parentWidget(), &w);
        QStringList items;
        for (QAction* a : menu->actions()) items << a->text();
        EXPECT_TRUE(items.contains(QStringLiteral("&Close"))) << items.join(' ').toStdString();
        // It opens by the control, not somewhere else on the screen.
        const QRect control(from->mapToGlobal(QPoint(0, 0)), from->size());
        EXPECT_TRUE(control.contains(menu->pos())) << menu->pos().x() << "," << menu->pos().y();
        menu->close();
        Settle();
    }

    // Ctrl+S asks the Save question wherever the focus is; no means nothing is written.
    w.Page(0)->GetDlgItem(1037)->setFocus(Qt::TabFocusReason);
    answers = {dlg::IDCANCEL};
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Save Presets"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("preset.dat")));
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(QFile::exists(QStringLiteral("preset.dat")));
}

TEST_F(KeyboardTest, ClickingATabFocusesTheTabBar) {
    CVelmoraDlg& w = OpenActive();
    w.GetDlgItem(1026)->setFocus();
    QTest::mouseClick(Bar(), Qt::LeftButton, {}, Bar()->tabRect(3).center());
    Settle();
    EXPECT_EQ(Bar()->currentIndex(), 3);
    EXPECT_TRUE(Bar()->hasFocus());
    // Arrow keys then move through the tabs.
    Key(Qt::Key_Right);
    EXPECT_EQ(Bar()->currentIndex(), 4);
    EXPECT_TRUE(w.Page(4)->isVisible());
}

TEST_F(KeyboardTest, EveryTabStopShowsItsFocusAndTheOrderFollowsTheTemplates) {
    CVelmoraDlg& w = OpenActive();
    for (int page = 0; page < velmora::kPageCount; ++page) {
        SCOPED_TRACE(page);
        Bar()->setCurrentIndex(page);
        Settle();
        w.GetDlgItem(1026)->setFocus(Qt::TabFocusReason);
        Settle();
        const std::vector<QWidget*> stops = TabRound();
        // The page's controls come, in template order, right after the tab bar and before the
        // notes box.
        const std::vector<QWidget*> expected = Reachable(w.Page(page));
        ASSERT_FALSE(expected.empty());
        const auto bar = std::find(stops.begin(), stops.end(), Bar());
        ASSERT_NE(bar, stops.end());
        ASSERT_GE(stops.end() - bar, static_cast<ptrdiff_t>(expected.size()) + 2);
        EXPECT_EQ(std::vector<QWidget*>(bar + 1, bar + 1 + static_cast<ptrdiff_t>(expected.size())),
                  expected);
        EXPECT_EQ(*(bar + 1 + static_cast<ptrdiff_t>(expected.size())), w.GetDlgItem(1028));

        // Each stop looks different with the focus than without it.
        for (QWidget* stop : stops) {
            FocusByTab(stop);
            const QImage focused = stop->grab().toImage();
            Key(Qt::Key_Tab);
            ASSERT_NE(Focused(), stop);
            const QImage unfocused = stop->grab().toImage();
            EXPECT_NE(focused, unfocused)
                << "no visible focus on " << stop->metaObject()->className() << " "
                << stop->accessibleName().toStdString();
        }
    }
}

TEST_F(KeyboardTest, KeysAloneReachChangeAndSaveEveryControl) {
    CVelmoraDlg& w = OpenActive();
    // What each control showed after its change, by page and control number.
    std::map<int, std::map<int, int>> changed;
    for (int page = 0; page < velmora::kPageCount; ++page) {
        SCOPED_TRACE(page);
        if (page > 0) Key(Qt::Key_PageDown, Qt::ControlModifier);
        ASSERT_EQ(Bar()->currentIndex(), page);
        dlg::Dialog* p = w.Page(page);
        std::set<QWidget*> left;
        for (QWidget* c : Reachable(p)) left.insert(c);
        for (int i = 0; i < 300 && !left.empty(); ++i) {
            Key(Qt::Key_Tab);
            QWidget* c = Focused();
            if (!left.erase(c)) continue;
            int id = 0;
            for (const auto& t : p->Template().controls) {
                if (p->GetDlgItem(t.id) == c) id = t.id;
            }
            if (auto* slider = qobject_cast<QSlider*>(c)) {
                Key(slider->value() < slider->maximum() ? Qt::Key_Right : Qt::Key_Left);
                changed[page][id] = slider->value();
            } else if (auto* list = qobject_cast<QComboBox*>(c)) {
                Key(list->currentIndex() + 1 < list->count() ? Qt::Key_Down : Qt::Key_Up);
                changed[page][id] = list->currentIndex();
            } else if (auto* check = qobject_cast<QCheckBox*>(c)) {
                Key(Qt::Key_Space);
                changed[page][id] = check->isChecked() ? 1 : 0;
            }
            // Push buttons (Store, Reset, CLEAN) are requests, not settings.
        }
        EXPECT_TRUE(left.empty()) << left.size() << " controls never reached";
    }
    Settle();
    FocusByTab(w.GetDlgItem(1026));  // Save
    Key(Qt::Key_Space);
    ASSERT_EQ(boxes.size(), 1u);  // asked first; the test answers yes

    velmora::PresetBank saved;
    ASSERT_EQ(velmora::LoadPresetFile("preset.dat", saved), velmora::kLoadOk);
    for (int page = 0; page < velmora::kPageCount; ++page) {
        const velmora::PageTable& table = velmora::TableOf(page);
        // The entry each changed control stands for.
        std::map<int, int> entryOf;
        for (const auto& c : table.checks) entryOf[c.control] = c.entry;
        for (const auto& l : table.lists) entryOf[l.control] = l.entry;
        for (const auto& s : table.sliders) entryOf[s.control] = s.entry;
        if (table.section) {
            std::vector<uint8_t> block(table.entries.size());
            ASSERT_EQ(
                velmora::ReadPresetSection(saved.Record(0), *table.section, block.data(), "", ""),
                0);
            for (const auto& [id, value] : changed[page]) {
                SCOPED_TRACE(std::string(table.name) + " control " + std::to_string(id));
                ASSERT_TRUE(entryOf.count(id));
                const int entry = entryOf[id];
                EXPECT_EQ(block[entry], value);
                EXPECT_NE(value, table.entries[entry].range.byDefault);
            }
        }
    }
    // The equaliser and the canceller are kept in no preset: their pages hold the changes.
    const auto& eq = w.Page<CInEQDlg>()->Block();
    for (const auto& s : velmora::EqTable().sliders) {
        if (!changed[velmora::kPageEq].count(s.control)) continue;
        EXPECT_EQ(eq[s.entry], changed[velmora::kPageEq][s.control]) << s.name;
        EXPECT_NE(eq[s.entry], velmora::EqTable().entries[s.entry].range.byDefault) << s.name;
    }
    EXPECT_EQ(changed[velmora::kPageEq].size(), 12u * 3 - 2 + 1);  // sliders shown, bypass
    const auto& fbc = w.Page<CDFbc>()->Block();
    EXPECT_EQ(fbc[0], changed[velmora::kPageFbc][1111]);
    EXPECT_EQ(fbc[1], changed[velmora::kPageFbc][1112]);
    EXPECT_EQ(fbc[2], velmora::FbcLockCode(changed[velmora::kPageFbc][1114]));
    EXPECT_EQ(fbc[3], CDFbc::kBypassOff);  // it was on
}

}  // namespace
