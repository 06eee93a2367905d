// Writes a PNG of the main window with each tab selected, and with the focus on its first slider:
//   velmora-screenshots [output folder] [--demo]
// --demo runs the window on a simulated processor and lets it poll for a while first.
// Runs offscreen (QT_QPA_PLATFORM=offscreen) or on a real display.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QTemporaryFile>
#include <QTest>

#include "dlg/messagebox.h"
#include "shotoptions.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "velmoradlg.h"

int main(int argc, char** argv) {
    // The offscreen platform's own screen (800 x 600) is smaller than the window, which would then
    // scroll its pages: the pictures are taken on a desktop's screen.
    QTemporaryFile screens(QDir::tempPath() + QStringLiteral("/velmora-screens-XXXXXX.json"));
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.open()) {
        screens.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920,)"
                      R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    QApplication app(argc, argv);
    const auto [out, demo] = ReadShotOptions(argc, argv);
    sim::SimBus bus;
    if (demo) {
        auto processor = std::make_shared<sim::SimProcessor>();
        processor->Adapt(12);  // as the demo's processor
        bus.Plug("/sim/hidraw0", processor);
    }
    // Boxes would wait for a person; answer them and say so.
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest& r) {
        qInfo("box: %s", qPrintable(r.text));
        return dlg::IDOK;
    });
    CVelmoraDlg window(demo ? &bus : nullptr);
    window.Create();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        qWarning("the window was never exposed");
        return 1;
    }
    auto* tab = window.GetTabControl(1000);
    if (demo) {
        tab->Bar()->setCurrentIndex(1);
        window.grab().save(QStringLiteral("%1/fbc-start.png").arg(out));
        QTest::qWait(3000);  // ten ticks: identified, filters found
    }
    // The focus shows only in an active window. A headless Wayland compositor has no keyboard to
    // give it: the application is told what a compositor would tell it.
    window.activateWindow();
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QApplication::setActiveWindow(&window);
    const bool active = QTest::qWaitForWindowActive(&window, 2000);
    if (!active) qInfo("the window never became active: no focus in the pictures");
    for (int i = 0; i < tab->GetItemCount(); ++i) {
        tab->Bar()->setCurrentIndex(i);  // as a user's click: the page switch follows
        QTest::qWait(50);
        const QString name = QStringLiteral("%1/%2tab%3").arg(out).arg(demo ? "demo-" : "").arg(i);
        window.grab().save(name + QStringLiteral(".png"));
        qInfo("%s.png", qPrintable(name));
        // The page's first slider with the focus, as the keys would leave it.
        QSlider* slider = nullptr;
        for (QSlider* s : window.Page(i)->findChildren<QSlider*>()) {
            if (!slider && s->isVisible() && s->isEnabled()) slider = s;
        }
        if (slider && active) {
            slider->setFocus(Qt::TabFocusReason);
            QTest::qWait(50);
            window.grab().save(name + QStringLiteral("-focus.png"));
            qInfo("%s-focus.png", qPrintable(name));
        }
    }
    return 0;
}
