// The picture tools' command line: [output folder] [--demo].
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

struct ShotOptions {
    QString out = QStringLiteral("screenshots");
    bool demo = false;  // the demo's processor, with its live notch filters
};

// Reads the options and makes the output folder.
inline ShotOptions ReadShotOptions(int argc, char** argv) {
    ShotOptions o;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--demo") {
            o.demo = true;
        } else {
            o.out = QString::fromLocal8Bit(argv[i]);
        }
    }
    QDir().mkpath(o.out);
    return o;
}
