// `child` in a base directory of the XDG rules: the variable's value, or its default under the
// home folder when it is unset or relative (relative values are invalid by the rules and are
// ignored).
#pragma once

#include <QDir>
#include <QString>

inline QString XdgPath(const char* variable, const QString& defaultUnderHome,
                       const QString& child) {
    QString base = qEnvironmentVariable(variable);
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + '/' + defaultUnderHome;
    return QDir::cleanPath(base + '/' + child);
}
