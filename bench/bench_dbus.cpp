// From a script's SetEntries call on the session bus to the register write on the simulated wire,
// beside the same change made by moving the slider. The window runs on its own 300 ms timer
// against a simulated processor answering after 300 us; each round changes the reverb time and
// waits for the reverb register's write carrying it. Rounds start at spread-out moments of the
// tick, so the figures show what a caller meets: the call's own cost and the wait for the next
// tick. Run inside its own bus: dbus-run-session -- bench_dbus [rounds]
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/pagetables.h"
#include "dlg/messagebox.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "velmoradlg.h"
#include "velmoraservice.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr uint32_t kReverbRegister = 192;
constexpr int kReverbTab = 3;
constexpr int kReverbTimeSlider = 1067;

// The time from `start` to the first write of the reverb register carrying `time`, or -1.
double WaitForWrite(sim::SimProcessor& processor, Clock::time_point start, int time) {
    const Clock::time_point give = start + std::chrono::seconds(2);
    while (Clock::now() < give) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        for (const sim::ReceivedReport& r : processor.Received()) {
            if (r.when >= start && r.address == kReverbRegister &&
                (r.data >> 16 & 0xFF) == static_cast<uint32_t>(time)) {
                return Ms(r.when - start).count();
            }
        }
    }
    return -1;
}

struct Figures {
    double median, worst;
};

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "bench_dbus: run inside dbus-run-session\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest&) { return int(dlg::IDOK); });

    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    processor->SetAnswerDelay(std::chrono::microseconds(300));
    processor->SetReceivedLimit(256);
    bus.Plug("/sim/hidraw0", processor);
    CVelmoraDlg window(&bus);
    window.Create();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    QString message;
    if (velmoraservice::ClaimBusName(message) != velmoraservice::Claim::Owner) {
        std::fprintf(stderr, "bench_dbus: %s\n", qPrintable(message));
        return 1;
    }
    auto* service = new CVelmoraService(window);
    service->Register();
    window.GetTabControl(1000)->Bar()->setCurrentIndex(kReverbTab);
    // Identification and the equaliser's bands, one a tick, go out first.
    QTest::qWait(5000);

    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench"));
    std::vector<double> viaBus, callOnly, viaSlider;
    int time = 10;
    for (int i = 0; i < rounds; ++i) {
        // Spread the starts over the tick.
        QTest::qWait(77 + 300 * i / rounds);
        time = time == 90 ? 10 : time + 1;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(velmoraservice::kBusName), QLatin1String(velmoraservice::kObjectPath),
            QLatin1String(velmoraservice::kInterface), QStringLiteral("SetEntries"));
        call << QVariantMap{{QStringLiteral("reverb.time"), time}};
        const Clock::time_point start = Clock::now();
        QDBusPendingCall pending = client.asyncCall(call);
        while (!pending.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        callOnly.push_back(Ms(Clock::now() - start).count());
        const double written = WaitForWrite(*processor, start, time);
        if (written >= 0) viaBus.push_back(written);

        QTest::qWait(77 + 300 * i / rounds);
        time = time == 90 ? 10 : time + 1;
        const Clock::time_point moved = Clock::now();
        window.Page(kReverbTab)->GetTrackBar(kReverbTimeSlider)->SetPos(time);
        const double heard = WaitForWrite(*processor, moved, time);
        if (heard >= 0) viaSlider.push_back(heard);
    }
    if (viaBus.empty() || viaSlider.empty()) {
        std::fprintf(stderr, "bench_dbus: no write arrived\n");
        return 1;
    }
    const Figures bus_ = Summarise(viaBus), slider = Summarise(viaSlider);
    const Figures reply = Summarise(callOnly);
    std::printf("%d rounds, processor answering after 300 us, window ticking every 300 ms\n",
                rounds);
    std::printf("%-36s %10s %10s\n", "", "median ms", "worst ms");
    std::printf("%-36s %10.2f %10.2f  (%zu arrived)\n", "SetEntries call -> write on the wire",
                bus_.median, bus_.worst, viaBus.size());
    std::printf("%-36s %10.2f %10.2f  (%zu arrived)\n", "slider moved -> write on the wire",
                slider.median, slider.worst, viaSlider.size());
    std::printf("%-36s %10.2f %10.2f\n", "SetEntries call -> its reply", reply.median, reply.worst);
    return 0;
}
