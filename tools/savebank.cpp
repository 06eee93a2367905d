// Saves the preset bank through the main window's Save button, in a process of its own, for tests
// that need the save run as another user or ended by a kill in the middle:
//   velmora-savebank [count]     (count 0 saves until the process is ended; default 1)
// Works in the current directory, answers every box with OK and never shows the window
// (QT_QPA_PLATFORM=offscreen runs it without a display). Before save n it fills the reverb section
// of preset 0 with the byte n % 255 + 1, so that each save writes a bank of its own and a reader
// can tell which save a file came from. Prints "uid N", then "ready" once the window is up, then
// one line per save: "save N: ok" or "save N: failed: <text of the box>". Exits 0 when every save
// succeeded, 1 when one failed, 2 when the window has no Save button.
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/presetbank.h"
#include "dlg/messagebox.h"
#include "velmoradlg.h"

namespace {

constexpr int kSaveButton = 1026;

// Lines reach a pipe at once: a killed process leaves every line it printed.
void PrintLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long count = 1;
    if (argc > 1) {
        char* end = nullptr;
        count = std::strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || count < 0) {
            std::fprintf(stderr, "usage: %s [count]   (0 saves until ended)\n", argv[0]);
            return 2;
        }
    }

    std::printf("uid %u\n", static_cast<unsigned>(geteuid()));
    std::fflush(stdout);

    QApplication app(argc, argv);
    std::vector<QString> boxes;
    dlg::SetMessageBoxHandler([&boxes](const dlg::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return static_cast<int>(dlg::IDOK);
    });

    CVelmoraDlg w;
    w.Create();
    auto* save = qobject_cast<QPushButton*>(w.GetDlgItem(kSaveButton));
    if (!save) {
        PrintLine("no Save button");
        return 2;
    }
    PrintLine("ready");

    int result = 0;
    for (long n = 1; count == 0 || n <= count; ++n) {
        // Save writes the current preset only: the pattern goes into its reverb section, as
        // the pages hold it.
        velmora::PresetRecord record = w.Session().StateRecord(0);
        std::array<uint8_t, velmora::kReverbSection.length> reverb;
        reverb.fill(static_cast<uint8_t>(n % 255 + 1));
        velmora::WritePresetSection(record.data(), velmora::kReverbSection, reverb.data());
        velmora::ReadRecordIntoState(record.data(), w.Session().State());
        boxes.clear();
        save->click();
        // The confirmation comes first; any box after it reports a failure.
        if (boxes.size() == 1) {
            std::printf("save %ld: ok\n", n);
        } else {
            const QString text = boxes.empty() ? QStringLiteral("no confirmation") : boxes.back();
            std::printf("save %ld: failed: %s\n", n, text.toUtf8().constData());
            result = 1;
        }
        std::fflush(stdout);
    }
    dlg::SetMessageBoxHandler({});
    return result;
}
