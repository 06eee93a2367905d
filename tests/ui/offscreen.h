// The offscreen platform with a screen of a given size: its default screen (800 x 600) is smaller
// than the main window, which then scrolls its pages. Call before the application is made; the
// returned file (empty when none was needed) goes with DoneWithOffscreenScreen once it is.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

inline QString UseOffscreenScreen(int width, int height) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return {};  // a real display says its own size
    const QString path = QDir::tempPath() + QStringLiteral("/velmora-offscreen-%1x%2-%3.json")
                                                .arg(width)
                                                .arg(height)
                                                .arg(QCoreApplication::applicationPid());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1,)"
                           R"( "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(width)
                .arg(height)
                .toUtf8());
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    return path;
}

// Once the application is made: the file goes, and programs the tests start get the plain
// platform name, as the tests were given it.
inline void DoneWithOffscreenScreen(const QString& path) {
    if (path.isEmpty()) return;
    QFile::remove(path);
    qputenv("QT_QPA_PLATFORM", "offscreen");
}
