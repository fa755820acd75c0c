#include "PackageOwner.h"
#include "NetLogging.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
// dpkg answers from files on the local disk; a query that takes longer than this is stuck.
constexpr int queryTimeoutMs = 10000;
} // namespace

QString owningPackage(const QString& filePath) {
    // Both the path as given and with links resolved: on a merged /usr, /bin/x is /usr/bin/x, and
    // dpkg knows each file under the name its package gave it.
    const QFileInfo info(filePath);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    QStringList paths{canonical};
    if (info.absoluteFilePath() != canonical)
        paths << info.absoluteFilePath();
    const QString dpkgQuery = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    if (dpkgQuery.isEmpty())
        return QString();

    QProcess query;
    query.setProcessChannelMode(QProcess::SeparateChannels);
    query.start(dpkgQuery, QStringList{QStringLiteral("--search"), QStringLiteral("--")} + paths);
    if (!query.waitForFinished(queryTimeoutMs)) {
        qCWarning(lcNet) << "dpkg-query did not answer:" << query.errorString();
        query.kill();
        query.waitForFinished();
        return QString();
    }
    // Exit code 1 also when only one of the two paths is known: the output tells which.
    if (query.exitStatus() != QProcess::NormalExit)
        return QString();

    // Lines are "package[, package...]: /path". The argument is a pattern to dpkg, so a path with
    // wildcard characters could match other files: only an exact match counts.
    const QStringList lines = QString::fromLocal8Bit(query.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const int colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0 && paths.contains(line.mid(colon + 2)) &&
            !line.startsWith(QLatin1String("diversion by ")))
            return line.left(colon).section(QLatin1Char(','), 0, 0).trimmed();
    }
    return QString();
}
